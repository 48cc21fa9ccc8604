#pragma once

// The one error of every descriptor parser, with its German and English texts.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/json/write.hpp"

namespace kalvera_descriptors::error {

// The data ran out: `at` is the number of bytes present for a blob shorter than
// its header, or the offset of the descriptor that does not fit inside a walk.
struct Truncated {
    std::uint64_t at = 0;
    friend bool operator==(const Truncated&, const Truncated&) = default;
};

// The descriptor at offset `index` (0 for the blob's own header) has an unusable bLength.
struct BadLength {
    std::uint64_t index = 0;
    std::uint8_t b_length = 0;
    friend bool operator==(const BadLength&, const BadLength&) = default;
};

// The blob is not of the descriptor type the parser reads.
struct TypeMismatch {
    std::uint8_t expected = 0;
    std::uint8_t got = 0;
    friend bool operator==(const TypeMismatch&, const TypeMismatch&) = default;
};

// A blob that holds only its header while wTotalLength promises more.
struct TotalLengthExceedsBuffer {
    friend bool operator==(const TotalLengthExceedsBuffer&, const TotalLengthExceedsBuffer&) = default;
};

// A limit on the number of descriptors, interfaces, endpoints or capabilities was exceeded.
struct TooManyDescriptors {
    friend bool operator==(const TooManyDescriptors&, const TooManyDescriptors&) = default;
};

struct DescriptorError {
    // The variants in their numbering order.
    enum class Kind : std::uint8_t { Truncated, BadLength, TypeMismatch, TotalLengthExceedsBuffer, TooManyDescriptors };
    using Variant = std::variant<Truncated, BadLength, TypeMismatch, TotalLengthExceedsBuffer, TooManyDescriptors>;

    Variant value;

    DescriptorError(Truncated v) noexcept : value(v) {}                 // NOLINT(google-explicit-constructor)
    DescriptorError(BadLength v) noexcept : value(v) {}                 // NOLINT(google-explicit-constructor)
    DescriptorError(TypeMismatch v) noexcept : value(v) {}              // NOLINT(google-explicit-constructor)
    DescriptorError(TotalLengthExceedsBuffer v) noexcept : value(v) {}  // NOLINT(google-explicit-constructor)
    DescriptorError(TooManyDescriptors v) noexcept : value(v) {}        // NOLINT(google-explicit-constructor)

    [[nodiscard]] static DescriptorError truncated(std::uint64_t at) noexcept { return Truncated{at}; }
    [[nodiscard]] static DescriptorError bad_length(std::uint64_t index, std::uint8_t b_length) noexcept {
        return BadLength{index, b_length};
    }
    [[nodiscard]] static DescriptorError type_mismatch(std::uint8_t expected, std::uint8_t got) noexcept {
        return TypeMismatch{expected, got};
    }
    [[nodiscard]] static DescriptorError total_length_exceeds_buffer() noexcept { return TotalLengthExceedsBuffer{}; }
    [[nodiscard]] static DescriptorError too_many_descriptors() noexcept { return TooManyDescriptors{}; }

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
    // The JSON "kind" word: "truncated", "badLength", ...
    [[nodiscard]] std::string_view kind_word() const noexcept;

    template <class T>
    [[nodiscard]] const T* get_if() const noexcept {
        return std::get_if<T>(&value);
    }

    // The display text in the given language, and in the current UI language.
    [[nodiscard]] std::string text(kalvera_i18n::UiLanguage lang) const;
    [[nodiscard]] std::string message() const;

    friend bool operator==(const DescriptorError&, const DescriptorError&) = default;
};

// Prints the JSON form (for diagnostics and test output; not a user text).
std::ostream& operator<<(std::ostream& out, const DescriptorError& error);

// {"kind":"truncated","at":5}, {"kind":"badLength","index":9,"bLength":1}, ...
template <class Sink>
void write_json(Sink& sink, const DescriptorError& error) {
    using kalvera_platform::json::field;
    sink.begin_object();
    field(sink, "kind", error.kind_word());
    if (const auto* t = error.get_if<Truncated>()) {
        field(sink, "at", t->at);
    } else if (const auto* b = error.get_if<BadLength>()) {
        field(sink, "index", b->index);
        field(sink, "bLength", b->b_length);
    } else if (const auto* m = error.get_if<TypeMismatch>()) {
        field(sink, "expected", m->expected);
        field(sink, "got", m->got);
    }
    sink.end_object();
}

}  // namespace kalvera_descriptors::error

namespace kalvera_descriptors {
using error::DescriptorError;
}  // namespace kalvera_descriptors
