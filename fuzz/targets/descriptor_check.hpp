#pragma once

// Invariants the descriptor parsers' fuzz targets hold every parse result to.

#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "kalvera_descriptors/error.hpp"
#include "kalvera_descriptors/raw.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_platform/json/text_sink.hpp"
#include "kalvera_platform/json/write.hpp"

namespace fuzz {

// The span lies inside the first `limit` bytes.
inline void require_inside(const kalvera_descriptors::Span& span, std::uint64_t limit) {
    FUZZ_REQUIRE(span.start <= limit);
    FUZZ_REQUIRE(span.len <= limit - span.start);
}

// An undecoded descriptor is an exact copy of its place in the input.
inline void require_copy(const kalvera_descriptors::RawDescriptor& raw, Input input, std::uint64_t limit) {
    require_inside(raw.span, limit);
    FUZZ_REQUIRE(raw.bytes.size() == raw.span.len);
    FUZZ_REQUIRE(raw.bytes.size() >= 2);
    FUZZ_REQUIRE(raw.descriptor_type == raw.bytes[1]);
    for (std::size_t i = 0; i < raw.bytes.size(); ++i) FUZZ_REQUIRE(raw.bytes[i] == input[raw.span.start + i]);
}

// Every error points inside the input and has both texts and its JSON form.
inline void require_sound_error(const kalvera_descriptors::DescriptorError& error, Input input) {
    using namespace kalvera_descriptors::error;
    if (const auto* t = error.get_if<Truncated>()) FUZZ_REQUIRE(t->at <= input.size());
    if (const auto* b = error.get_if<BadLength>()) {
        FUZZ_REQUIRE(b->index < input.size());
        FUZZ_REQUIRE(b->b_length == input[b->index]);
    }
    FUZZ_REQUIRE(!error.text(kalvera_i18n::UiLanguage::German).empty());
    FUZZ_REQUIRE(!error.text(kalvera_i18n::UiLanguage::English).empty());
    FUZZ_REQUIRE(kalvera_platform::json::to_compact(error).starts_with("{\"kind\":\""));
}

// The JSON text of a record is valid UTF-8 and not empty.
template <class T>
void require_json(const T& value) {
    const std::string text = kalvera_platform::json::to_compact(value);
    FUZZ_REQUIRE(!text.empty());
    FUZZ_REQUIRE(kalvera_i18n::text::replace_invalid_utf8(text) == text);
}

}  // namespace fuzz
