/*
 * Holds what went wrong while a configuration was read and renders it as text. The factories fix
 * which form a fault came from, and `message` picks its layout from that form, the kind and
 * whether a place is known.
 */
#include "kalvera_core/config/format_error.hpp"

#include <fmt/format.h>

#include <utility>

namespace kalvera_core::config {

FormatError::FormatError(Kind kind, Form form, std::string key, std::string reason, std::optional<Place> place)
    : kind_(kind), form_(form), key_(std::move(key)), reason_(std::move(reason)), place_(std::move(place)) {}

FormatError FormatError::in_document(Kind kind, std::string key, std::string reason, std::optional<Place> place) {
    return {kind, Form::Toml, std::move(key), std::move(reason), std::move(place)};
}

FormatError FormatError::in_json(Kind kind, std::string key, std::string reason) {
    return {kind, Form::Json, std::move(key), std::move(reason), std::nullopt};
}

FormatError FormatError::not_utf8(std::string key) {
    return {Kind::NotUtf8, Form::Toml, std::move(key), {}, std::nullopt};
}

std::string FormatError::message() const {
    // Must come first: this kind carries the Toml form with an empty reason and no place, so a
    // later branch would print only a blank line.
    if (kind_ == Kind::NotUtf8) return fmt::format("the text of {} is not valid UTF-8", key_);
    if (form_ == Form::Json) return reason_;
    if (!place_) return fmt::format("{}\n", reason_);

    const std::string number = std::to_string(place_->line);
    const std::string gutter(number.size() + 1, ' ');
    std::string out = fmt::format("TOML parse error at line {}, column {}\n", place_->line, place_->column);
    out += fmt::format("{}|\n", gutter);
    out += fmt::format("{} | {}\n", number, place_->text);
    // Columns count from 1, and the extra space matches the one after the bar above. Column 5 with
    // 3 marks puts carets under characters 5 to 7.
    out += fmt::format("{}|{}{}\n", gutter, std::string(place_->column, ' '), std::string(place_->marks, '^'));
    out += fmt::format("{}\n", reason_);
    return out;
}

}  // namespace kalvera_core::config
