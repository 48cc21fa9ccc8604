/*
 * Decodes, checks, repairs, encodes, upper-cases and trims UTF-8 byte by byte. Reading goes
 * through decode_at, whose unit length tells the validity check, the repair and the trim how far
 * to step. The repair alone also asks ill_formed_length, because one replacement character may
 * stand for several bad bytes. Nothing here keeps state between calls; output is appended to the
 * caller's string or returned.
 */
#include "kalvera_i18n/text/unicode.hpp"

#include <algorithm>

namespace kalvera_i18n::text {

// pos must lie inside the text, since the lead byte is read unchecked. For E2 82 AC the lead gives
// 0x2, the next byte 0x82 and the last 0x20AC.
Unit decode_at(std::string_view text, std::size_t pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(pos);
    // Length 1 even on failure, so a loop that steps by the unit length always advances.
    const Unit invalid{lead, 1, false};
    if (lead < 0x80) return Unit{lead, 1, true};

    std::uint8_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        return invalid;
    }
    // Compared before any continuation byte is read, so a sequence cut by the end of the text is
    // refused without reading past it.
    if (text.size() - pos < length) return invalid;
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return invalid;
        cp = (cp << 6) | (next & 0x3F);
    }
    // The bit pattern alone is not enough: C0 80 yields 0, below the two-byte minimum 0x80, and ED
    // A0 80 yields the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid;
    return Unit{cp, length, true};
}

bool is_valid_utf8(std::string_view text) noexcept {
    for (std::size_t pos = 0; pos < text.size();) {
        const Unit unit = decode_at(text, pos);
        if (!unit.valid) return false;
        pos += unit.length;
    }
    return true;
}

// Expects a position that decode_at has rejected. Counts the lead plus the continuation bytes that
// could still have begun a valid sequence: E2 82 at the end of the text counts 2, while a byte
// that cannot lead counts 1.
std::size_t ill_formed_length(std::string_view text, std::size_t pos) noexcept {
    const auto lead = static_cast<std::uint8_t>(text[pos]);
    std::size_t need = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // Only the second byte has a narrower range, which shuts out overlong forms, surrogates
        // and values above 0x10FFFF. For ED A0 80 the A0 exceeds 0x9F, so each of the three bytes
        // is replaced separately.
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    }
    std::size_t taken = 1;
    while (taken <= need && pos + taken < text.size()) {
        const auto next = static_cast<std::uint8_t>(text[pos + taken]);
        if (next < (taken == 1 ? lo : 0x80) || next > (taken == 1 ? hi : 0xBF)) break;
        ++taken;
    }
    return taken;
}

// Keeps what out already holds. The text must not view out itself, as appending can move its
// storage.
void append_repaired_utf8(std::string& out, std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Unit unit = decode_at(text, pos);
        if (unit.valid) {
            out.append(text.substr(pos, unit.length));
            pos += unit.length;
            continue;
        }
        append_utf8(out, 0xFFFD);
        pos += ill_formed_length(text, pos);
    }
}

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_repaired_utf8(out, text);
    return out;
}

// No range is tested, so the caller must pass a code point that UTF-8 can carry.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void append_upper(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 0x20 : cp));
        return;
    }
    // Both binary searches rely on tables sorted by their from field. The full table is asked
    // first, so an expansion to several characters wins over a single one.
    const auto* full_end = detail::kFullUpper + detail::kFullUpperCount;
    const auto* full = std::lower_bound(detail::kFullUpper, full_end, cp,
                                        [](const detail::FullUpper& e, char32_t v) { return e.from < v; });
    if (full != full_end && full->from == cp) {
        for (char32_t to : full->to) {
            // Zero marks an unused place in the mapping.
            if (to != 0) append_utf8(out, to);
        }
        return;
    }
    const auto* simple_end = detail::kSimpleUpper + detail::kSimpleUpperCount;
    const auto* simple = std::lower_bound(detail::kSimpleUpper, simple_end, cp,
                                          [](const detail::SimpleUpper& e, char32_t v) { return e.from < v; });
    append_utf8(out, simple != simple_end && simple->from == cp ? simple->to : cp);
}

std::string_view trim_white_space(std::string_view text) noexcept {
    // Leading: walk forward unit by unit.
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Unit u = decode_at(text, begin);
        // An invalid unit carries its lead byte as code point, so validity is tested before that
        // number is taken for a space.
        if (!u.valid || !is_white_space(u.code_point)) break;
        begin += u.length;
    }
    // Trailing: remember where the last non-space unit ends.
    std::size_t end = begin;
    // Scans forward because units are decoded from their lead byte. For " a b " the end moves to
    // 2, then 4, and the inner space stays.
    for (std::size_t pos = begin; pos < text.size();) {
        const Unit u = decode_at(text, pos);
        pos += u.length;
        if (!u.valid || !is_white_space(u.code_point)) end = pos;
    }
    return text.substr(begin, end - begin);
}

}  // namespace kalvera_i18n::text
