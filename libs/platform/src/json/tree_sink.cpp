/*
 * Builds a JSON tree from the same kind of calls that the text sink turns into text. Each value
 * asks slot for its place: the root, the pending key of the open object, or a new element at the
 * end of the open array. Opening a container also pushes its address, and closing pops it.
 */
#include "kalvera_platform/json/tree_sink.hpp"

#include <charconv>
#include <cmath>

#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_platform/json/text_sink.hpp"

namespace kalvera_platform::json {

// Call this once per value, since in an array each call appends an element. In an object a
// repeated key yields the existing entry, so the later value replaces the earlier one.
nlohmann::json& TreeSink::slot() {
    if (stack_.empty()) return root_;
    nlohmann::json& top = *stack_.back();
    if (top.is_object()) {
        has_key_ = false;
        return top[pending_key_];
    }
    top.push_back(nullptr);
    return top.back();
}

void TreeSink::open(nlohmann::json value) {
    nlohmann::json& target = slot();
    target = std::move(value);
    // The address stays valid because the parent does not grow until this container is closed.
    stack_.push_back(&target);
}

void TreeSink::begin_object() { open(nlohmann::json::object()); }
void TreeSink::begin_array() { open(nlohmann::json::array()); }
void TreeSink::end_object() {
    if (!stack_.empty()) stack_.pop_back();
}
void TreeSink::end_array() {
    if (!stack_.empty()) stack_.pop_back();
}

void TreeSink::key(std::string_view name) {
    pending_key_.assign(name);
    has_key_ = true;
}

void TreeSink::null_value() { slot() = nullptr; }
void TreeSink::bool_value(bool value) { slot() = value; }
void TreeSink::string_value(std::string_view value) {
    // Keep the tree printable: invalid UTF-8 is replaced as in the text sink.
    slot() = kalvera_i18n::text::replace_invalid_utf8(value);
}
void TreeSink::int_value(std::int64_t value) { slot() = value; }
void TreeSink::uint_value(std::uint64_t value) { slot() = value; }

void TreeSink::f32_value(float value) {
    if (!std::isfinite(value)) {
        slot() = nullptr;
        return;
    }
    std::string text;
    // Goes through the shortest decimal text so that 0.1f is stored as the double 0.1, not
    // 0.10000000149011612.
    append_f32(text, value);
    double nearest = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), nearest);
    slot() = nearest;
}

void TreeSink::f64_value(double value) {
    if (!std::isfinite(value)) {
        slot() = nullptr;
        return;
    }
    slot() = value;
}

}  // namespace kalvera_platform::json
