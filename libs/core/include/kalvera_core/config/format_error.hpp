#pragma once

// Why a configuration text was refused: config.toml or the JSON form could not
// be read, or a configuration could not be written as a document. The error
// carries data; its text is built when it is shown. The texts are the readers'
// own wording and the same in every UI language.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kalvera_core::config {

class FormatError {
public:
    enum class Kind : std::uint8_t {
        Syntax,        // not TOML or JSON (text that is not UTF-8 included)
        DuplicateKey,  // a key or table given twice in one table
        WrongType,     // a value of the wrong kind for its key, a section that is no table, …
        OutOfRange,    // an integer outside 0 to 4294967295 where a u32 belongs
        UnknownWord,   // a word that is not in its list
        WrongShape,    // a word map without exactly one key, a record array with more values than keys
        NotUtf8,       // writing: a text of the configuration is not valid UTF-8
    };

    // The text the error concerns.
    enum class Form : std::uint8_t { Toml, Json };

    // Where in a TOML document the fault is: line and column counted from 1
    // (the column in characters), the line itself and the width of the marks
    // under the faulty part.
    struct Place {
        std::size_t line = 1;
        std::size_t column = 1;
        std::string text;
        std::size_t marks = 1;
        friend bool operator==(const Place&, const Place&) = default;
    };

    // A fault while reading a TOML document; `place` is empty when the fault
    // has no position in the text.
    [[nodiscard]] static FormatError in_document(Kind kind, std::string key, std::string reason,
                                                 std::optional<Place> place);
    // A fault while reading the JSON form.
    [[nodiscard]] static FormatError in_json(Kind kind, std::string key, std::string reason);
    // Writing a document: the text under `key` is not valid UTF-8.
    [[nodiscard]] static FormatError not_utf8(std::string key);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] Form form() const noexcept { return form_; }
    // The dotted key path of the faulty value ("general.theme",
    // "profiles.list[1].name"); empty for the whole text and where the
    // parser does not say.
    [[nodiscard]] const std::string& key() const noexcept { return key_; }
    // The reason alone, as the reader words it ("invalid type: …",
    // "duplicate key", …); empty for NotUtf8.
    [[nodiscard]] const std::string& reason() const noexcept { return reason_; }
    [[nodiscard]] const std::optional<Place>& place() const noexcept { return place_; }

    // The full text. A TOML reading fault: "TOML parse error at line L,
    // column C", the line with "^" marks under the fault and the reason, or the
    // reason alone without a position, ending with a line break. A JSON reading
    // fault: the reason. NotUtf8: "the text of KEY is not valid UTF-8".
    [[nodiscard]] std::string message() const;

    friend bool operator==(const FormatError&, const FormatError&) = default;

private:
    FormatError(Kind kind, Form form, std::string key, std::string reason, std::optional<Place> place);

    Kind kind_;
    Form form_;
    std::string key_;
    std::string reason_;
    std::optional<Place> place_;
};

}  // namespace kalvera_core::config
