/*
 * Shrinks a finished PDF by cutting its embedded TrueType programs down to the glyphs its content
 * streams show and by storing identical programs once. compact_fonts drives the work: parse
 * follows the cross-reference table and copies the objects out, collect_glyphs fills a glyph set,
 * subset cuts each font with HarfBuzz, and serialize writes the objects back under a new table.
 * The PDF is scanned with small token helpers, and a layout they do not expect ends in nullopt.
 * The glyph set has to be complete before the first font is cut, because the fonts share it.
 */
#include "kalvera/export/pdf_fonts.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <hb-subset.h>
#include <hb.h>
#include <zlib.h>

#include <fmt/format.h>

namespace kalvera::export_pdf {

namespace {

// ---- bytes and tokens --------------------------------------------------------

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// These characters end a PDF name or number without any white space: in "/Type/Font" the second
// slash closes the first name.
bool is_delimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
           c == '%';
}

// Reads an unsigned decimal after optional white space and moves `pos` past its last digit. A
// sign, a missing digit or a value beyond 64 bits gives nullopt, with `pos` moved over the white
// space at most. Calls can be chained: on "12 0 R" two of them give 12 and 0 and leave `pos` on
// the blank before R.
std::optional<std::uint64_t> number_at(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
    if (ec != std::errc()) return std::nullopt;
    pos = static_cast<std::size_t>(end - text.data());
    return value;
}

// Skips a literal string "(...)" (nested parentheses, backslash escapes)
// starting at `pos`; returns the position after it, or npos when unclosed.
std::size_t skip_literal(std::string_view text, std::size_t pos) {
    // On "(a(b)\))x" the depth goes 1, 2, 1, the escaped parenthesis is stepped over, and the last
    // one brings 0, so the result is 8.
    int depth = 0;
    for (std::size_t i = pos; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) return i + 1;
        }
    }
    return std::string_view::npos;
}

// The bytes of a literal string's body with its escapes resolved.
std::string literal_bytes(std::string_view body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        // A backslash in the last position has nothing to escape and is kept as a plain byte.
        if (c != '\\' || i + 1 >= body.size()) {
            out.push_back(c);
            continue;
        }
        c = body[++i];
        switch (c) {
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            // A backslash before a line end continues the string on the next line, so neither
            // reaches the output. CR LF counts as one line end.
            case '\r':
                if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
                break;
            case '\n':
                break;
            default:
                // Up to three octal digits form one byte: "\101" is 1*64 + 0*8 + 1 = 65, the
                // letter A. A fourth digit is ordinary text.
                if (c >= '0' && c <= '7') {
                    int value = 0;
                    int digits = 0;
                    while (digits < 3 && i < body.size() && body[i] >= '0' && body[i] <= '7') {
                        value = value * 8 + (body[i] - '0');
                        ++i;
                        ++digits;
                    }
                    // The digit loop ends one past the last digit and the outer loop adds one
                    // more. Without this step back the character after the escape would be lost.
                    --i;
                    // Three digits can reach 511, so the high bits are dropped: "\501" is 321 and
                    // becomes 65.
                    out.push_back(static_cast<char>(value & 0xFF));
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Pairs hex digits into bytes and passes over other characters, such as line breaks inside the
// string. `high` holds the first digit of a pair, or -1 between pairs. An odd last digit is
// completed with 0, as PDF requires: "48 6" gives 0x48 and 0x60.
std::string hex_bytes(std::string_view body) {
    std::string out;
    int high = -1;
    for (const char c : body) {
        const int v = hex_value(c);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) out.push_back(static_cast<char>(high * 16));
    return out;
}

// Tests for a whole token, not a prefix. "/Length" does not match at "/Length1 900", because '1'
// is neither white space nor a delimiter, and "stream" does not match inside "endstream".
bool word_at(std::string_view text, std::size_t i, std::string_view word) {
    return text.substr(i, word.size()) == word && (i == 0 || is_space(text[i - 1]) || is_delimiter(text[i - 1])) &&
           (i + word.size() == text.size() || is_space(text[i + word.size()]) || is_delimiter(text[i + word.size()]));
}

// The position of the first of the keywords `first` or `second` (standing
// alone) at or after `pos`, outside strings and comments; npos when neither.
std::size_t find_keyword(std::string_view text, std::size_t pos, std::string_view first, std::string_view second = {}) {
    std::size_t i = pos;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '(') {
            // Strings are jumped over whole, so a document title containing "endobj" cannot end
            // its object early.
            i = skip_literal(text, i);
            if (i == std::string_view::npos) return i;
            continue;
        }
        if (c == '%') {
            while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
            continue;
        }
        if (c == '<' || c == '>') {
            // This test has to come before the one for hex strings. Otherwise the first "<" of
            // "<<" would open a string and the keys up to the next ">" would be skipped.
            if (i + 1 < text.size() && text[i + 1] == c) {
                i += 2;  // a dictionary's bracket
                continue;
            }
            if (c == '<') {
                const std::size_t close = text.find('>', i);
                if (close == std::string_view::npos) return close;
                i = close + 1;
                continue;
            }
        }
        if (word_at(text, i, first) || (!second.empty() && word_at(text, i, second))) return i;
        ++i;
    }
    return std::string_view::npos;
}

// The integer value of a direct key "/Key N" in a dictionary's text (not
// "/Key N 0 R"); none when absent or indirect.
std::optional<std::uint64_t> direct_integer(std::string_view dict, std::string_view key) {
    std::size_t from = 0;
    while (true) {
        const std::size_t at = find_keyword(dict, from, key);
        if (at == std::string_view::npos) return std::nullopt;
        std::size_t pos = at + key.size();
        const auto value = number_at(dict, pos);
        if (!value) return std::nullopt;
        std::size_t after = pos;
        const auto second = number_at(dict, after);
        // A second number alone does not make a reference; only an R after it does. "/Length 12 0
        // R" gives none, while "/Length 12 /Filter" gives 12. The look ahead uses a copy of the
        // position.
        if (second) {
            while (after < dict.size() && is_space(dict[after])) ++after;
            if (after < dict.size() && dict[after] == 'R') return std::nullopt;
        }
        return value;
    }
}

// The object number of an indirect "/Key N G R", or none.
std::optional<std::uint64_t> reference(std::string_view dict, std::string_view key) {
    const std::size_t at = find_keyword(dict, 0, key);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t pos = at + key.size();
    const auto number = number_at(dict, pos);
    // The generation is read just to get past it, so that the R can be checked: "/FontFile2 8 0 R"
    // gives 8, "/FontFile2 8" gives none.
    if (!number || !number_at(dict, pos)) return std::nullopt;
    while (pos < dict.size() && is_space(dict[pos])) ++pos;
    if (pos >= dict.size() || dict[pos] != 'R') return std::nullopt;
    return number;
}

// `dict` with the direct integer of `key` replaced by `value`.
std::string with_integer(std::string_view dict, std::string_view key, std::uint64_t value) {
    // Text without the key, or with no number after it, comes back unchanged. Otherwise the old
    // white space and digits give way to one blank and the new value: "/Length 500 /Filter" with
    // 20 becomes "/Length 20 /Filter".
    const std::size_t at = find_keyword(dict, 0, key);
    if (at == std::string_view::npos) return std::string(dict);
    std::size_t pos = at + key.size();
    const std::size_t start = pos;
    if (!number_at(dict, pos)) return std::string(dict);
    return fmt::format("{} {}{}", dict.substr(0, start), value, dict.substr(pos));
}

// ---- compression ---------------------------------------------------------------

std::optional<std::string> inflate_all(std::string_view data) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    char buffer[65536];
    int rc = Z_OK;
    // Each round offers zlib the whole buffer again and appends the part it filled. Z_OK means
    // there may be more, and Z_STREAM_END is the regular end.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // a stream cut short: what came out counts
    }
    inflateEnd(&z);
    // Damaged data gives nothing at all, even if some of it had already been unpacked.
    if (rc != Z_STREAM_END && rc != Z_BUF_ERROR) return std::nullopt;
    return out;
}

std::optional<std::string> deflate_all(std::string_view data) {
    // compressBound is the largest size the result can have, so compress2 has enough room. It then
    // sets `size` to the real length, and the string is shortened to that.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

// ---- the file's objects -------------------------------------------------------------

struct Object {
    std::uint64_t number = 0;
    std::uint64_t generation = 0;
    std::string body;                   // the dictionary before "stream", or the whole object
    // Empty for an object without a stream, and serialize writes the stream keywords only when it
    // is set. Whoever replaces these bytes must also update /Length in `body`.
    std::optional<std::string> stream;  // the stream's bytes as stored
};

// Holds copies, so it does not depend on the input text after parsing. Each object number is below
// `size`; parse checks this, and serialize relies on it when it uses the numbers as indexes.
struct Parsed {
    std::string header;  // everything before the first object
    std::map<std::uint64_t, Object> objects;
    std::uint64_t size = 0;  // the trailer's /Size
    std::string trailer;     // the trailer dictionary
};

// Copies out the object that starts at `offset`. The number written there must equal the one in
// the table, so a table that points to the wrong place makes the whole parse fail.
std::optional<Object> object_at(std::string_view pdf, std::size_t offset, std::uint64_t expected) {
    std::size_t pos = offset;
    const auto number = number_at(pdf, pos);
    const auto generation = number_at(pdf, pos);
    if (!number || !generation || *number != expected) return std::nullopt;
    while (pos < pdf.size() && is_space(pdf[pos])) ++pos;
    if (pdf.substr(pos, 3) != "obj") return std::nullopt;
    pos += 3;
    // The first keyword after the object's value: its end, or the start of its stream.
    const std::size_t end = find_keyword(pdf, pos, "endobj", "stream");
    if (end == std::string_view::npos) return std::nullopt;
    Object object{*number, *generation, {}, std::nullopt};
    if (pdf.substr(end, 6) == "stream") {
        const std::size_t stream = end;
        object.body = std::string(pdf.substr(pos, stream - pos));
        // The raw bytes of a stream may contain anything, so its end is found by length and not by
        // searching. A length kept in another object is not looked up; such a file is refused.
        const auto length = direct_integer(object.body, "/Length");
        if (!length) return std::nullopt;
        std::size_t data = stream + 6;
        // The line end after "stream" is not part of the data. Both CR LF and a single LF are
        // accepted.
        if (data < pdf.size() && pdf[data] == '\r') ++data;
        if (data < pdf.size() && pdf[data] == '\n') ++data;
        if (data + *length > pdf.size()) return std::nullopt;
        object.stream = std::string(pdf.substr(data, *length));
        const std::size_t tail = find_keyword(pdf, data + *length, "endstream");
        if (tail == std::string_view::npos) return std::nullopt;
        // Nine is the length of "endstream". Only white space may stand between it and "endobj".
        std::size_t close = tail + 9;
        while (close < pdf.size() && is_space(pdf[close])) ++close;
        if (pdf.substr(close, 6) != "endobj") return std::nullopt;
        return object;
    }
    object.body = std::string(pdf.substr(pos, end - pos));
    return object;
}

std::optional<Parsed> parse(std::string_view pdf) {
    const std::size_t mark = pdf.rfind("startxref");
    if (mark == std::string_view::npos) return std::nullopt;
    std::size_t pos = mark + 9;
    const auto xref_at = number_at(pdf, pos);
    // Only a plain table is accepted. A cross-reference stream starts with an object number at
    // this place and is refused here.
    if (!xref_at || *xref_at >= pdf.size() || pdf.substr(*xref_at, 4) != "xref") return std::nullopt;
    pos = *xref_at + 4;

    std::map<std::uint64_t, std::size_t> offsets;
    while (true) {
        // Looks ahead with a copy of the position, since either the trailer or another section of
        // the table can follow. If it is not the trailer, `pos` still stands before the section's
        // numbers.
        std::size_t probe = pos;
        while (probe < pdf.size() && is_space(pdf[probe])) ++probe;
        if (pdf.substr(probe, 7) == "trailer") {
            pos = probe + 7;
            break;
        }
        const auto first = number_at(pdf, pos);
        const auto count = number_at(pdf, pos);
        // A header of "3 2" announces rows for objects 3 and 4. Each row takes several bytes, so a
        // count above the file size cannot be true, and refusing it keeps the loop bounded.
        if (!first || !count || *count > pdf.size()) return std::nullopt;
        for (std::uint64_t i = 0; i < *count; ++i) {
            const auto offset = number_at(pdf, pos);
            const auto generation = number_at(pdf, pos);
            while (pos < pdf.size() && is_space(pdf[pos])) ++pos;
            if (!offset || !generation || pos >= pdf.size()) return std::nullopt;
            const char kind = pdf[pos++];
            // Rows marked f are free numbers: they are read to keep the count right but not
            // stored.
            if (kind == 'n')
                offsets[*first + i] = static_cast<std::size_t>(*offset);
            else if (kind != 'f')
                return std::nullopt;
        }
    }
    const std::size_t trailer_end = pdf.find("startxref", pos);
    if (trailer_end == std::string_view::npos) return std::nullopt;
    Parsed parsed;
    parsed.trailer = std::string(pdf.substr(pos, trailer_end - pos));
    while (!parsed.trailer.empty() && is_space(parsed.trailer.front())) parsed.trailer.erase(0, 1);
    while (!parsed.trailer.empty() && is_space(parsed.trailer.back())) parsed.trailer.pop_back();
    // An updated file (a chain of tables) or a table in a stream is not ours to rewrite.
    if (find_keyword(parsed.trailer, 0, "/Prev") != std::string_view::npos) return std::nullopt;
    const auto size = direct_integer(parsed.trailer, "/Size");
    if (!size || offsets.empty()) return std::nullopt;
    parsed.size = *size;

    std::size_t first_offset = pdf.size();
    for (const auto& [number, offset] : offsets) {
        // serialize sizes its vectors by /Size and indexes them by object number, so a number
        // outside that range has to be refused here.
        if (number >= parsed.size || offset >= pdf.size()) return std::nullopt;
        auto object = object_at(pdf, offset, number);
        if (!object) return std::nullopt;
        parsed.objects.emplace(number, std::move(*object));
        // The table is ordered by number, not by place in the file, so the lowest offset has to be
        // searched for. It marks where the header ends.
        first_offset = std::min(first_offset, offset);
    }
    parsed.header = std::string(pdf.substr(0, first_offset));
    return parsed;
}

// ---- the glyphs the pages show ------------------------------------------------------

// Every two-byte code shown by the text operators of a content stream. The
// fonts this rewrites are addressed by glyph number (Identity-H); a code of a
// one-byte font read as two bytes only keeps a glyph more.
void collect_glyphs(std::string_view content, std::set<std::uint32_t>& glyphs) {
    std::vector<std::string> strings;  // the string operands since the last operator
    // Joins two bytes with the high one first: 00 24 gives glyph 36. Every string starts a new
    // pair, and a single byte left at the end is ignored.
    const auto take = [&glyphs](const std::string& bytes) {
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            glyphs.insert(static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 8U |
                          static_cast<unsigned char>(bytes[i + 1]));
        }
    };
    std::size_t i = 0;
    while (i < content.size()) {
        const char c = content[i];
        if (is_space(c) || c == '[' || c == ']') {
            ++i;
        } else if (c == '%') {
            while (i < content.size() && content[i] != '\n' && content[i] != '\r') ++i;
        } else if (c == '(') {
            const std::size_t end = skip_literal(content, i);
            if (end == std::string_view::npos) return;
            // `end` lies behind the closing parenthesis, so both parentheses are taken off: "(ab)"
            // at 0 has `end` 4 and a body of length 2.
            strings.push_back(literal_bytes(content.substr(i + 1, end - i - 2)));
            i = end;
        } else if (c == '<' && i + 1 < content.size() && content[i + 1] == '<') {
            i += 2;
        } else if (c == '>' && i + 1 < content.size() && content[i + 1] == '>') {
            i += 2;
        } else if (c == '<') {
            const std::size_t end = content.find('>', i);
            if (end == std::string_view::npos) return;
            strings.push_back(hex_bytes(content.substr(i + 1, end - i - 1)));
            i = end + 1;
        } else if (c == '/') {
            // A name is passed over as a unit, so a resource called "/Tj" is not taken for the
            // operator.
            ++i;
            while (i < content.size() && !is_space(content[i]) && !is_delimiter(content[i])) ++i;
        } else {
            const std::size_t start = i;
            while (i < content.size() && !is_space(content[i]) && !is_delimiter(content[i])) ++i;
            if (i == start) {
                ++i;  // a stray delimiter
                continue;
            }
            const std::string_view word = content.substr(start, i - start);
            const bool numeric = std::isdigit(static_cast<unsigned char>(word[0])) != 0 || word[0] == '-' ||
                                 word[0] == '+' || word[0] == '.';
            // Numbers must not clear the collected strings, because they stand between them in an
            // array: "[<0024> -50 <0057>] TJ" has to yield both 36 and 87.
            if (numeric) continue;
            // These are the operators that show text. Strings in front of another operator are
            // dropped by the clear below without being counted.
            if (word == "Tj" || word == "TJ" || word == "'" || word == "\"") {
                for (const auto& s : strings) take(s);
            }
            if (word == "BI") {
                // An inline image: its data runs to "EI".
                const std::size_t end = find_keyword(content, i, "EI");
                if (end == std::string_view::npos) return;
                i = end + 2;
            }
            strings.clear();
        }
    }
}

// ---- subsetting -------------------------------------------------------------------

std::optional<std::string> subset(const std::string& font, const std::set<std::uint32_t>& glyphs) {
    // The blob refers to the bytes of `font` without copying them, so `font` has to stay unchanged
    // until the face is destroyed at the end.
    hb_blob_t* blob =
        hb_blob_create(font.data(), static_cast<unsigned>(font.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    // The face holds its own reference to the blob, so this one can be given up at once.
    hb_blob_destroy(blob);
    const unsigned count = hb_face_get_glyph_count(face);
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    std::optional<std::string> out;
    // HarfBuzz returns an empty face instead of null for data it cannot read, so a glyph count of
    // 0 is the sign of an unusable font.
    if (input != nullptr && count > 0) {
        hb_set_t* set = hb_subset_input_glyph_set(input);
        hb_set_add(set, 0);  // the missing-glyph glyph stays
        // The set comes from the text of the whole document, so it can hold numbers that this font
        // does not have.
        for (const auto glyph : glyphs)
            if (glyph < count) hb_set_add(set, glyph);
        // Glyph numbers stay, so the pages keep addressing the same glyphs.
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
        hb_face_t* cut = hb_subset_or_fail(face, input);
        if (cut != nullptr) {
            hb_blob_t* bytes = hb_face_reference_blob(cut);
            unsigned length = 0;
            const char* data = hb_blob_get_data(bytes, &length);
            // The bytes belong to the blob and must be copied before it is released below.
            if (data != nullptr && length > 0) out = std::string(data, length);
            hb_blob_destroy(bytes);
            hb_face_destroy(cut);
        }
    }
    if (input != nullptr) hb_subset_input_destroy(input);
    hb_face_destroy(face);
    return out;
}

// Tells whether inflate_all alone can unpack the stream. A stream without a filter gives false, as
// does a filter array, and /DecodeParms may ask for a predictor that inflate_all does not undo.
bool flate_only(std::string_view dict) {
    const std::size_t filter = find_keyword(dict, 0, "/Filter");
    if (filter == std::string_view::npos) return false;
    std::size_t pos = filter + 7;
    while (pos < dict.size() && is_space(dict[pos])) ++pos;
    return dict.substr(pos, 12) == "/FlateDecode" && find_keyword(dict, 0, "/DecodeParms") == std::string_view::npos;
}

std::string serialize(const Parsed& parsed) {
    std::string out = parsed.header;
    std::vector<std::size_t> offsets(static_cast<std::size_t>(parsed.size), 0);
    std::vector<bool> used(static_cast<std::size_t>(parsed.size), false);
    for (const auto& [number, object] : parsed.objects) {
        // The offset has to be taken before the object's first byte is written, since the table
        // points at its number.
        offsets[static_cast<std::size_t>(number)] = out.size();
        used[static_cast<std::size_t>(number)] = true;
        out += fmt::format("{} {} obj", number, object.generation);
        if (object.body.empty() || !is_space(object.body.front())) out += '\n';
        out += object.body;
        if (object.stream) {
            if (out.empty() || !is_space(out.back())) out += '\n';
            out += "stream\n";
            out += *object.stream;
            // The line break before "endstream" is not counted in /Length.
            out += "\nendstream";
        }
        // Keeps "endobj" a separate word when the body ends without white space.
        if (!is_space(out.back())) out += '\n';
        out += "endobj\n";
    }
    const std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n", parsed.size);
    for (std::size_t n = 0; n < offsets.size(); ++n) {
        if (used[n]) {
            // A table row is exactly 20 bytes: ten digits, blank, five digits, blank, letter, CR
            // LF. Readers calculate a row's position from that, so the width must not change.
            out += fmt::format("{:010} 00000 n\r\n", offsets[n]);
        } else {
            out += fmt::format("{:010} 65535 f\r\n", 0);
        }
    }
    out += fmt::format("trailer\n{}\nstartxref\n{}\n%%EOF\n", parsed.trailer, xref);
    return out;
}

}  // namespace

// Gives nullopt when the file cannot be parsed, names no TrueType program or has nothing to gain.
// The caller then goes on with its own bytes.
std::optional<std::string> compact_fonts(std::string_view pdf) {
    auto parsed = parse(pdf);
    if (!parsed) return std::nullopt;

    // The font programs and the descriptors that name them.
    std::map<std::uint64_t, std::vector<std::uint64_t>> descriptors_of;  // program → descriptors
    for (const auto& [number, object] : parsed->objects) {
        if (object.stream) continue;
        if (const auto program = reference(object.body, "/FontFile2")) descriptors_of[*program].push_back(number);
    }
    if (descriptors_of.empty()) return std::nullopt;

    // The text is not traced back to the font it was set in, so there is one set for all fonts. A
    // font may therefore keep glyphs that only another one shows, which costs space but loses
    // nothing.
    std::set<std::uint32_t> glyphs;
    for (const auto& [number, object] : parsed->objects) {
        if (!object.stream || descriptors_of.contains(number)) continue;
        if (find_keyword(object.body, 0, "/Subtype") != std::string_view::npos &&
            find_keyword(object.body, 0, "/Image") != std::string_view::npos)
            continue;
        if (find_keyword(object.body, 0, "/Filter") == std::string_view::npos) {
            collect_glyphs(*object.stream, glyphs);
        } else if (flate_only(object.body)) {
            if (const auto content = inflate_all(*object.stream)) collect_glyphs(*content, glyphs);
        }
        // Streams in other encodings hold no page text of ours.
    }

    bool changed = false;
    // The key is the unpacked program before cutting, so copies that were packed differently are
    // still recognised.
    std::map<std::string, std::uint64_t> kept;  // a font program's bytes → the object that keeps them
    for (const auto& [program, descriptors] : descriptors_of) {
        const auto found = parsed->objects.find(program);
        if (found == parsed->objects.end() || !found->second.stream || !flate_only(found->second.body)) continue;
        Object& object = found->second;
        const auto font = inflate_all(*object.stream);
        if (!font) continue;
        if (const auto same = kept.find(*font); same != kept.end()) {
            // The same program once more: its descriptors name the first copy.
            for (const auto descriptor : descriptors) {
                Object& d = parsed->objects.at(descriptor);
                // This key is known to be present, because reference found it in the same body.
                // Its length is 10, and just the number behind it is exchanged: "/FontFile2 14 0
                // R" becomes "/FontFile2 9 0 R" when object 9 holds the first copy.
                const std::size_t at = find_keyword(d.body, 0, "/FontFile2");
                std::size_t pos = at + 10;
                (void)number_at(d.body, pos);  // the number
                d.body = fmt::format("{} {}{}", d.body.substr(0, at + 10), same->second, d.body.substr(pos));
            }
            // The object stays as a null object, so its number and table row remain valid while
            // its data is gone.
            object.body = "\nnull\n";
            object.stream.reset();
            changed = true;
            continue;
        }
        // Entered before cutting, so later copies are pointed here even if this font ends up being
        // left as it is.
        kept.emplace(*font, program);
        const auto cut = subset(*font, glyphs);
        if (!cut) continue;
        auto packed = deflate_all(*cut);
        // A cut font that packs no smaller than the stored one is dropped, and the object keeps
        // its old stream and lengths.
        if (!packed || packed->size() >= object.stream->size()) continue;
        // /Length1 is the unpacked size of the font and /Length the packed size of the stream.
        // Both have to change together with the bytes.
        object.body = with_integer(with_integer(object.body, "/Length1", cut->size()), "/Length", packed->size());
        object.stream = std::move(*packed);
        changed = true;
    }
    if (!changed) return std::nullopt;
    return serialize(*parsed);
}

}  // namespace kalvera::export_pdf
