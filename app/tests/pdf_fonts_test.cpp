// Cutting the embedded fonts of a printed PDF down to the glyphs it shows, on
// hand-made files of the form the web view writes: one classic table of
// object offsets, fonts addressed by glyph number, flate-compressed streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <hb.h>
#include <zlib.h>

#include "kalvera/export/pdf_fonts.hpp"
#include "test_support.hpp"

namespace {
namespace pdf_fonts_test_cases {

using kalvera::export_pdf::compact_fonts;

// The tests need a real font of some size: the first one asserts more than 100,000 bytes, so that
// cutting it down to two glyphs shows clearly in the size of the PDF.
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// compressBound gives the largest size the result can have, and compress2 then overwrites `size`
// with the real one. Without the final resize, the unused zero bytes would be stored in the stream
// and counted in its /Length.
std::string deflated(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), 6);
    out.resize(size);
    return out;
}

// The inflated size is not known beforehand, so the buffer is a fixed 64 MiB (64 << 20 bytes).
// Damaged data and a result that does not fit both give an empty string, which callers take as
// failure.
std::string inflated(const std::string& bytes) {
    std::string out(64u << 20, '\0');
    uLongf size = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                   static_cast<uLong>(bytes.size())) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

// A PDF of the given objects (number → the text between "obj" and "endobj"),
// with its table of offsets and a trailer.
std::string pdf_of(const std::map<int, std::string>& objects, const std::string& trailer_extra = "") {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::map<int, std::size_t> offsets;
    for (const auto& [number, body] : objects) {
        // Noted before the object is appended, so the offset points at the first digit of "N 0
        // obj", the place expect_offsets_hold compares.
        offsets[number] = out.size();
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // The map must not be empty, since rbegin() is dereferenced. The size is the highest number
    // plus one because entry 0 counts too: objects up to 21 give 22.
    const int size = objects.rbegin()->first + 1;
    out += "xref\n0 " + std::to_string(size) + "\n";
    // Numbers without an object, such as 0 and 13 to 19 in the two-font file, still get a line.
    // The table is a single section, so entry n is found by its position alone.
    for (int n = 0; n < size; ++n) {
        char line[32];
        if (offsets.contains(n)) {
            // Each entry must be exactly 20 bytes: 10 digits, a space, 5 digits, a space, the
            // letter, a space and the newline. The space before the newline is part of that width.
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[n]);
        } else {
            std::snprintf(line, sizeof line, "%010d 65535 f \n", 0);
        }
        out += line;
    }
    out += "trailer\n<</Size " + std::to_string(size) + " /Root 1 0 R" + trailer_extra + ">>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// /Length counts the bytes as stored, after compression. The newline before "endstream" is not
// part of the data and is not counted.
std::string stream_object(const std::string& dict_extra, const std::string& data, bool compress = true) {
    const std::string stored = compress ? deflated(data) : data;
    return "<<" + dict_extra + (compress ? " /Filter /FlateDecode" : "") + " /Length " + std::to_string(stored.size()) +
           ">>\nstream\n" + stored + "\nendstream";
}

// A page showing glyphs 0x24 ("A") and 0x48 ("e") of one font embedded twice
// (two fonts with the same program), with a title that looks like syntax.
std::map<int, std::string> two_font_objects(const std::string& font) {
    // Codes are two bytes wide. F1 shows only 0x0024. For F2, the octal escape \000 and the letter
    // H (0x48) together form 0x0048, -20 merely shifts the text, and 0x0024 follows. Glyph 0x48 is
    // therefore used through the second font alone, and a shared program has to keep the glyphs of
    // both.
    const std::string content = "BT /F1 12 Tf 72 700 Td <0024> Tj /F2 12 Tf [(\\000H) -20 <0024>] TJ ET";
    const std::string program = stream_object(" /Length1 " + std::to_string(font.size()), font);
    return {
        {1, "<</Type /Catalog /Pages 2 0 R /Outlines 20 0 R>>"},
        {2, "<</Type /Pages /Kids [3 0 R] /Count 1>>"},
        {3,
         "<</Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
         "/Resources <</Font <</F1 5 0 R /F2 8 0 R>>>>>>"},
        {4, stream_object("", content)},
        {5,
         "<</Type /Font /Subtype /Type0 /BaseFont /AAAAAA+DejaVuSans /Encoding /Identity-H "
         "/DescendantFonts [6 0 R]>>"},
        {6, "<</Type /Font /Subtype /CIDFontType2 /BaseFont /AAAAAA+DejaVuSans /FontDescriptor 7 0 R>>"},
        {7, "<</Type /FontDescriptor /FontName /AAAAAA+DejaVuSans /FontFile2 11 0 R>>"},
        {8,
         "<</Type /Font /Subtype /Type0 /BaseFont /BAAAAA+DejaVuSans /Encoding /Identity-H "
         "/DescendantFonts [9 0 R]>>"},
        {9, "<</Type /Font /Subtype /CIDFontType2 /BaseFont /BAAAAA+DejaVuSans /FontDescriptor 10 0 R>>"},
        {10, "<</Type /FontDescriptor /FontName /BAAAAA+DejaVuSans /FontFile2 12 0 R>>"},
        {11, program},
        {12, program},
        {20, "<</Type /Outlines /Count 1 /First 21 0 R /Last 21 0 R>>"},
        {21, "<</Title (endobj \\) stream) /Parent 20 0 R /Dest [3 0 R /XYZ 0 842 0]>>"},
    };
}

// Every object the table names starts where the table says.
void expect_offsets_hold(const std::string& pdf) {
    const std::size_t mark = pdf.rfind("startxref");
    ASSERT_NE(mark, std::string::npos);
    // Skips the nine letters of "startxref"; stoul passes over the newline and stops after the
    // digits.
    const std::size_t xref = std::stoul(pdf.substr(mark + 9));
    ASSERT_EQ(pdf.compare(xref, 4, "xref"), 0);
    std::smatch head;
    const std::string table = pdf.substr(xref);
    ASSERT_TRUE(std::regex_search(table, head, std::regex(R"(^xref\s+0 (\d+)\s+)")));
    // The match includes the white space after the count, so the first entry begins right behind
    // it.
    std::size_t pos = static_cast<std::size_t>(head.length(0));
    const int size = std::stoi(head[1]);
    for (int n = 0; n < size; ++n, pos += 20) {
        const std::string entry = table.substr(pos, 20);
        // The letter follows 10 + 1 + 5 + 1 characters, hence index 17. Free entries have no
        // object to check.
        if (entry[17] != 'n') continue;
        const std::size_t offset = std::stoul(entry.substr(0, 10));
        // " 0 obj" has six characters, so for object 11 eight are compared: "11 0 obj".
        EXPECT_EQ(pdf.compare(offset, std::to_string(n).size() + 6, std::to_string(n) + " 0 obj"), 0) << n;
    }
}

// The (inflated) font program stored in object `number`.
std::string program_of(const std::string& pdf, int number) {
    // The leading newline keeps a search for object 1 from stopping inside "11 0 obj".
    const std::string head = "\n" + std::to_string(number) + " 0 obj";
    const std::size_t at = pdf.find(head);
    if (at == std::string::npos) return {};
    const std::size_t dict_end = pdf.find("stream", at);
    std::smatch length;
    const std::string dict = pdf.substr(at, dict_end - at);
    // The space after /Length keeps /Length1, the uncompressed size, from being taken for the
    // stored length.
    if (!std::regex_search(dict, length, std::regex(R"(/Length (\d+))"))) return {};
    std::size_t data = dict_end + 6;
    if (pdf[data] == '\r') ++data;
    if (pdf[data] == '\n') ++data;
    return inflated(pdf.substr(data, std::stoul(length[1])));
}

// Asks HarfBuzz for the extents of the glyph and counts zero width as no outline, because an
// emptied glyph can still be looked up under its number. The blob uses the caller's bytes without
// copying them, so the font, face and blob are all released before returning.
bool has_outline(const std::string& font, hb_codepoint_t glyph) {
    hb_blob_t* blob =
        hb_blob_create(font.data(), static_cast<unsigned>(font.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* hb = hb_font_create(face);
    hb_glyph_extents_t extents{};
    const bool drawn = hb_font_get_glyph_extents(hb, glyph, &extents) && extents.width != 0;
    hb_font_destroy(hb);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return drawn;
}

TEST(PdfFonts, AFontEmbeddedTwiceIsKeptOnceWithTheShownGlyphsOnly) {
    const std::string font = kalvera::testing::read_file(kFont);
    ASSERT_GT(font.size(), 100'000u) << kFont;
    ASSERT_TRUE(has_outline(font, 0x30)) << "a glyph that the page does not show has an outline in the whole font";

    const std::string original = pdf_of(two_font_objects(font));
    const auto compact = compact_fonts(original);
    ASSERT_TRUE(compact);
    // Two full copies have become one with few glyphs, so less than a tenth of the size must
    // remain.
    EXPECT_LT(compact->size() * 10, original.size());
    expect_offsets_hold(*compact);

    // The second descriptor names the first program; the second copy is gone.
    EXPECT_NE(compact->find("/FontName /BAAAAA+DejaVuSans /FontFile2 11 0 R"), std::string::npos);
    // The dropped copy keeps its number with a null body, so no other object needs renumbering and
    // /Size stays 22.
    EXPECT_NE(compact->find("\n12 0 obj\nnull\nendobj"), std::string::npos);

    // Object 11 now serves both fonts, so it must also hold 0x48, which the page shows only
    // through F2.
    const std::string cut = program_of(*compact, 11);
    ASSERT_FALSE(cut.empty());
    EXPECT_TRUE(has_outline(cut, 0x24)) << "shown with Tj in hexadecimal";
    EXPECT_TRUE(has_outline(cut, 0x48)) << "shown with TJ in a literal string with an octal escape";
    EXPECT_FALSE(has_outline(cut, 0x30)) << "not shown, not kept";

    // Everything else is as it was, the bookmark with its odd title included.
    EXPECT_NE(compact->find("<</Title (endobj \\) stream) /Parent 20 0 R /Dest [3 0 R /XYZ 0 842 0]>>"),
              std::string::npos);
    EXPECT_NE(compact->find("/Outlines 20 0 R"), std::string::npos);
    EXPECT_NE(compact->find("trailer\n<</Size 22 /Root 1 0 R>>"), std::string::npos);
}

// Each case departs from the expected form in one respect, and compact_fonts must answer with no
// result at all.
TEST(PdfFonts, FilesOfAnotherFormAreLeftAlone) {
    const std::string font = kalvera::testing::read_file(kFont);
    auto objects = two_font_objects(font);
    struct Case {
        const char* name;
        std::string pdf;
    };
    auto indirect_length = objects;
    // The data has the two bytes that object 30 states, so the length is right but can only be
    // learned by following the reference.
    indirect_length[11] = "<</Filter /FlateDecode /Length 30 0 R>>\nstream\nxx\nendstream";
    indirect_length[30] = "2";
    auto no_fonts = objects;
    no_fonts[7] = "<</Type /FontDescriptor /FontName /AAAAAA+DejaVuSans>>";
    no_fonts[10] = "<</Type /FontDescriptor /FontName /BAAAAA+DejaVuSans>>";
    std::string no_table = pdf_of(objects);
    // The table and trailer stay in the file; only the pointer that leads to them is cut off.
    no_table.erase(no_table.rfind("startxref"));
    const std::vector<Case> cases = {
        {"an updated file", pdf_of(objects, " /Prev 9")},
        {"a length given by reference", pdf_of(indirect_length)},
        {"no embedded TrueType font", pdf_of(no_fonts)},
        {"no table of offsets", no_table},
        {"not a PDF", "<html>no</html>"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(compact_fonts(c.pdf));
    }
}

}  // namespace pdf_fonts_test_cases
}  // namespace
