#pragma once

// Binding of a command's arguments from the JSON object the page sent: keys
// in camelCase, an optional argument absent or null is "not given", keys the
// command does not know are ignored. A failed binding throws BindError with
// the text the page receives; the runner turns it into the rejection.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kalvera/bridge/channels.hpp"

namespace kalvera::commands {

// The call cannot be bound; what() is the whole rejection text.
class BindError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A body's own refusal with one sentence (used where a body ends early, deep
// inside a helper).
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Args {
public:
    // `text` is the JSON text of the arguments; empty counts as {}. With
    // `declared`, reading a key outside it is a fault of the body (it throws
    // std::logic_error), so a body cannot drift from the command's declaration.
    Args(std::string_view command, std::string_view text,
         std::optional<std::span<const std::string_view>> declared = std::nullopt);

    [[nodiscard]] std::string text(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> opt_text(std::string_view key) const;
    [[nodiscard]] bool boolean(std::string_view key) const;
    [[nodiscard]] std::optional<bool> opt_boolean(std::string_view key) const;
    [[nodiscard]] std::int64_t i64(std::string_view key) const;
    [[nodiscard]] std::optional<std::int64_t> opt_i64(std::string_view key) const;
    [[nodiscard]] std::uint32_t u32(std::string_view key) const;
    [[nodiscard]] std::optional<std::uint8_t> opt_u8(std::string_view key) const;
    [[nodiscard]] std::optional<std::uint64_t> opt_u64(std::string_view key) const;
    [[nodiscard]] bridge::ChannelId channel(std::string_view key) const;
    // A required JSON object, handed to the record's own reader.
    [[nodiscard]] const nlohmann::json& object(std::string_view key) const;
    // A required value of any JSON type but null, handed to the record's own reader.
    [[nodiscard]] const nlohmann::json& value(std::string_view key) const;
    // A binding failure of `key` with the reader's own cause.
    [[noreturn]] void fail(std::string_view key, std::string_view cause) const;

private:
    // The value under `key`; nullptr when the key is missing or its value is null.
    [[nodiscard]] const nlohmann::json* find(std::string_view key) const;
    [[nodiscard]] const nlohmann::json& require(std::string_view key) const;
    [[noreturn]] void wrong_type(std::string_view key, const nlohmann::json& value, std::string_view expected) const;
    [[nodiscard]] std::uint64_t unsigned_in(std::string_view key, std::uint64_t max, std::string_view name) const;

    // Throws std::logic_error when `key` is not among the declared keys.
    void check_declared(std::string_view key) const;

    std::string command_;
    nlohmann::json value_;
    std::optional<std::span<const std::string_view>> declared_;
};

}  // namespace kalvera::commands
