/*
 * Parses a command's arguments once into a JSON object and hands out typed values from it, turning
 * each mismatch into an exception that names the key and the command. The required readers go
 * through require and then test the type. The optional ones first ask find whether a value was
 * given and then call the same checks, so both kinds fail with the same texts. References handed
 * out point into the parsed object and last as long as the Args does.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace kalvera::commands {

namespace {

// How a value reads in a binding failure: its JSON kind and, for scalars, the value.
std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::string:
            // The replace handler keeps dump from throwing on invalid UTF-8, so building an error
            // text cannot fail on it; dump also adds the quotes.
            return fmt::format("string {}", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        case nlohmann::json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.dump());
        case nlohmann::json::value_t::number_float:
            return fmt::format("floating point `{}`", value.dump());
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "null";
    }
}

}  // namespace

Args::Args(std::string_view command, std::string_view text, std::optional<std::span<const std::string_view>> declared)
    : command_(command), declared_(declared) {
    if (text.empty()) {
        value_ = nlohmann::json::object();
        return;
    }
    // With exceptions off, malformed text gives a discarded value, which is no object either, so
    // the one test below covers bad syntax as well as arrays and scalars.
    value_ = nlohmann::json::parse(text, nullptr, false);
    if (!value_.is_object()) {
        throw BindError(fmt::format("invalid args for command `{}`: the arguments are not a JSON object", command_));
    }
}

void Args::fail(std::string_view key, std::string_view cause) const {
    throw BindError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause));
}

// Reading true as an i64 gives "invalid type: boolean `true`, expected i64".
void Args::wrong_type(std::string_view key, const nlohmann::json& value, std::string_view expected) const {
    fail(key, fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

// Runs before the lookup, so an undeclared read shows up even when the page did not send that key.
void Args::check_declared(std::string_view key) const {
    if (declared_ && std::ranges::find(*declared_, key) == declared_->end()) {
        throw std::logic_error(fmt::format("command `{}` reads the undeclared argument `{}`", command_, key));
    }
}

const nlohmann::json* Args::find(std::string_view key) const {
    check_declared(key);
    const auto it = value_.find(key);
    if (it == value_.end() || it->is_null()) return nullptr;
    return &*it;
}

// A null counts as present here, unlike in find; the typed readers then reject it as a wrong type.
const nlohmann::json& Args::require(std::string_view key) const {
    check_declared(key);
    const auto it = value_.find(key);
    if (it == value_.end()) fail(key, fmt::format("command {} missing required key {}", command_, key));
    return *it;
}

std::string Args::text(std::string_view key) const {
    const auto& value = require(key);
    if (!value.is_string()) wrong_type(key, value, "a string");
    return value.get<std::string>();
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
    // Only a missing or null value gives none; a value of another type still fails in text.
    if (find(key) == nullptr) return std::nullopt;
    return text(key);
}

bool Args::boolean(std::string_view key) const {
    const auto& value = require(key);
    if (!value.is_boolean()) wrong_type(key, value, "a boolean");
    return value.get<bool>();
}

std::optional<bool> Args::opt_boolean(std::string_view key) const {
    if (find(key) == nullptr) return std::nullopt;
    return boolean(key);
}

std::int64_t Args::i64(std::string_view key) const {
    const auto& value = require(key);
    // The parser stores non-negative integers as unsigned, so the upper bound needs its own test:
    // 9223372036854775808 is one too many and is refused.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            fail(key, fmt::format("invalid value: integer `{}`, expected i64", value.dump()));
        }
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    // What is left here is negative and already fits. A number such as 1.0 is a float and fails
    // below.
    if (value.is_number_integer()) return value.get<std::int64_t>();
    wrong_type(key, value, "i64");
}

std::optional<std::int64_t> Args::opt_i64(std::string_view key) const {
    if (find(key) == nullptr) return std::nullopt;
    return i64(key);
}

// Shared by the unsigned readers; `name` serves the error text alone. With a maximum of 255, the
// value 300 gives "invalid value: integer `300`, expected u8".
std::uint64_t Args::unsigned_in(std::string_view key, std::uint64_t max, std::string_view name) const {
    const auto& value = require(key);
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > max) fail(key, fmt::format("invalid value: integer `{}`, expected {}", number, name));
        return number;
    }
    // is_number_integer is true for unsigned values too, so this must come second; what reaches it
    // is negative and is reported as a bad value, not a bad type.
    if (value.is_number_integer()) {
        fail(key, fmt::format("invalid value: integer `{}`, expected {}", value.dump(), name));
    }
    wrong_type(key, value, name);
}

std::uint32_t Args::u32(std::string_view key) const {
    // The cast loses nothing, since unsigned_in has already enforced the maximum.
    return static_cast<std::uint32_t>(unsigned_in(key, std::numeric_limits<std::uint32_t>::max(), "u32"));
}

std::optional<std::uint8_t> Args::opt_u8(std::string_view key) const {
    if (find(key) == nullptr) return std::nullopt;
    return static_cast<std::uint8_t>(unsigned_in(key, std::numeric_limits<std::uint8_t>::max(), "u8"));
}

std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const {
    if (find(key) == nullptr) return std::nullopt;
    return unsigned_in(key, std::numeric_limits<std::uint64_t>::max(), "u64");
}

const nlohmann::json& Args::object(std::string_view key) const {
    const auto& value = require(key);
    if (!value.is_object()) wrong_type(key, value, "a map");
    return value;
}

const nlohmann::json& Args::value(std::string_view key) const { return require(key); }

bridge::ChannelId Args::channel(std::string_view key) const {
    const auto& value = require(key);
    // A non-string fails as a wrong type, while a string that does not parse fails below with its
    // text quoted.
    if (!value.is_string()) wrong_type(key, value, "a channel reference");
    const auto id = bridge::parse_channel_argument(value.get_ref<const std::string&>());
    if (!id) fail(key, fmt::format("invalid channel reference {}", describe(value)));
    return *id;
}

}  // namespace kalvera::commands
