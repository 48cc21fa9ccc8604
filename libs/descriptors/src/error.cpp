/*
 * Puts descriptor errors into words: a fixed identifier for each kind, and a sentence in English
 * or German with the offsets and values the error carries. text() takes the language as an
 * argument, while message() uses the one currently set.
 */
#include "kalvera_descriptors/error.hpp"

#include <charconv>
#include <ostream>

namespace kalvera_descriptors::error {

namespace {

void append_decimal(std::string& out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its
    // error code needs no check.
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, result.ptr);
}

// Two upper-case hexadecimal digits with a leading zero.
void append_hex2(std::string& out, std::uint8_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += digits[value >> 4];
    out += digits[value & 0x0F];
}

}  // namespace

std::string_view DescriptorError::kind_word() const noexcept {
    switch (kind()) {
        case Kind::Truncated:
            return "truncated";
        case Kind::BadLength:
            return "badLength";
        case Kind::TypeMismatch:
            return "typeMismatch";
        case Kind::TotalLengthExceedsBuffer:
            return "totalLengthExceedsBuffer";
        case Kind::TooManyDescriptors:
            return "tooManyDescriptors";
    }
    // Reached only if kind() gives a value outside the cases above.
    return {};
}

// Tests the alternatives one after another. The final branch takes whatever is left, so a new kind
// of error needs its own branch before it. A BadLength with index 9 and length 1 reads "unusable
// bLength 1 in the descriptor at byte 9".
std::string DescriptorError::text(kalvera_i18n::UiLanguage lang) const {
    const bool en = lang == kalvera_i18n::UiLanguage::English;
    std::string out;
    if (const auto* t = get_if<Truncated>()) {
        out = en ? "Descriptor is cut off at byte " : "Deskriptor bricht bei Byte ";
        append_decimal(out, t->at);
        // The German verb is separable, so its second part has to follow the number.
        if (!en) out += " ab";
    } else if (const auto* b = get_if<BadLength>()) {
        out = en ? "unusable bLength " : "unbrauchbares bLength ";
        append_decimal(out, b->b_length);
        out += en ? " in the descriptor at byte " : " im Deskriptor bei Byte ";
        append_decimal(out, b->index);
    } else if (const auto* m = get_if<TypeMismatch>()) {
        out = en ? "wrong descriptor type: expected 0x" : "falscher Deskriptortyp: erwartet 0x";
        append_hex2(out, m->expected);
        out += en ? ", found 0x" : ", gefunden 0x";
        append_hex2(out, m->got);
    } else if (get_if<TotalLengthExceedsBuffer>()) {
        out = en ? "wTotalLength exceeds the buffer that was read" : "wTotalLength überschreitet den gelesenen Puffer";
    } else {
        out = en ? "too many descriptors in the blob" : "zu viele Deskriptoren im Blob";
    }
    return out;
}

std::string DescriptorError::message() const { return text(kalvera_i18n::language()); }

std::ostream& operator<<(std::ostream& out, const DescriptorError& error) {
    return out << kalvera_platform::json::to_compact(error);
}

}  // namespace kalvera_descriptors::error
