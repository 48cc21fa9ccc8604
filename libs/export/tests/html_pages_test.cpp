// The HTML pages as a reader meets them: every kind in German and English,
// masked and plain, compared with the files kept beside this test and parsed by
// a real HTML parser; a device full of markup and broken text; the drawing of
// the bus; screenshots of one page of each kind in headless Chromium.
// KALVERA_UPDATE_GOLDEN=1 writes the kept files anew.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "fixture.hpp"
#include "html_check.hpp"
#include "kalvera_core/flatten.hpp"
#include "kalvera_export/html_report.hpp"
#include "kalvera_platform/json/enum_words.hpp"

namespace {
namespace html_pages_test_cases {

using namespace export_test;
using kalvera_export::ExportFormat;
using kalvera_export::Locale;
using kalvera_export::ReportKind;
using kalvera_i18n::UiLanguage;
namespace fs = std::filesystem;
namespace html = kalvera_export::html;

// Checks pages as bytes, as parsed documents and as browser images. The page tests render fixture
// data, write or reuse files on disk, and hand the collected paths to parse_pages in one go, which
// returns a result per file. The block tests skip the request and feed a hand-built view straight
// to the templates. Language and macOS wording are settings outside the request, so scope objects
// switch them around a rendering. The one below ends by setting the wording to false, not to its
// earlier value, so nesting two would switch it off early.
struct MacWording {
    MacWording() { kalvera_export::set_mac_wording(true); }
    ~MacWording() { kalvera_export::set_mac_wording(false); }
};

struct Case {
    ReportKind kind;
    UiLanguage lang;
    bool mask;

    // The ".html" ending keeps these files apart from other formats in the same golden folder. An
    // English plain case becomes "<kind>-en-plain.html".
    [[nodiscard]] std::string name() const {
        return std::string(kalvera_platform::json::json_word(kind)) + "-" + (lang == UiLanguage::German ? "de" : "en") +
               (mask ? "-masked" : "-plain") + ".html";
    }
};

// Four pages per kind. Unlike CSV, no kind is exempt: the tests assert that each case renders.
std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const auto kind : kalvera_export::kAllReportKinds)
        for (const auto lang : {UiLanguage::German, UiLanguage::English})
            for (const bool mask : {false, true}) cases.push_back({kind, lang, mask});
    return cases;
}

// Both scopes are opened before the request is built and end after the page is returned. The macOS
// wording is forced on here, so the kept pages do not depend on what was set before. The data
// comes from the caller and is shared between cases.
std::expected<std::string, kalvera_export::ExportError> render(const Case& c, const ReportData& data) {
    LanguageScope language(c.lang);
    MacWording mac;
    const auto req =
        request(c.kind, ExportFormat::Html, c.mask, c.lang == UiLanguage::German ? Locale::De : Locale::En);
    return html::render(req, data, test_key());
}

// Also reads the screenshots, where a newline conversion would damage the PNG signature. An
// unreadable file gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Being set is not enough: "0", "true" or an empty value leave the kept files alone.
bool updating() {
    const char* v = std::getenv("KALVERA_UPDATE_GOLDEN");
    return v != nullptr && std::string_view(v) == "1";
}

// The unsigned char parameter matters: passing a negative char to std::tolower is undefined, and
// UTF-8 bytes above 0x7F are negative where char is signed.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The process id keeps parallel test runs out of each other's folder. Nothing is created here;
// write_text makes the missing parent folders.
fs::path scratch_dir() { return fs::temp_directory_path() / ("kalvera-html-test-" + std::to_string(::getpid())); }
fs::path scratch(const std::string& name) { return scratch_dir() / name; }

// Removes this process's scratch folder when the test ends.
struct ScratchCleanup {
    // Tests that use the folder declare this object first, so it is destroyed last, even when an
    // ASSERT returns early. The error_code overload keeps a failed removal from throwing out of
    // the destructor.
    ~ScratchCleanup() {
        std::error_code ec;
        fs::remove_all(scratch_dir(), ec);
    }
};

TEST(HtmlPages, MatchTheKeptFilesAndParseWithoutError) {
    const auto data = full_data();
    std::vector<fs::path> files;
    for (const auto& c : all_cases()) {
        SCOPED_TRACE(c.name());
        const auto page = render(c, data);
        ASSERT_TRUE(page.has_value()) << page.error().message();
        const fs::path path = fs::path(KALVERA_TEST_DATA_DIR) / "golden" / c.name();
        if (updating()) write_text(path, *page);
        ASSERT_TRUE(fs::exists(path)) << "missing golden file; run with KALVERA_UPDATE_GOLDEN=1";
        EXPECT_EQ(*page, read_file(path));

        // The opening is fixed down to the language attribute, which must follow the case and not
        // the process default.
        EXPECT_TRUE(page->starts_with("<!DOCTYPE html>\n<html lang=\"" +
                                      std::string(c.lang == UiLanguage::German ? "de" : "en") + "\">"));
        EXPECT_TRUE(page->ends_with("</html>"));
        // Compared in lower case, because HTML tag names ignore case and "<SCRIPT" would run just
        // as well.
        EXPECT_EQ(lower(*page).find("<script"), std::string::npos);
        // Together with the three searches below this keeps the page self-contained. It also rules
        // out an xmlns attribute on the drawing, which inline SVG in an HTML page does not need.
        EXPECT_EQ(page->find("http://"), std::string::npos);
        EXPECT_EQ(page->find("https://"), std::string::npos);
        EXPECT_EQ(page->find("<link"), std::string::npos);
        EXPECT_EQ(page->find("<img"), std::string::npos);
        // The kept file goes to the parser, not the fresh page; the comparison above has tied the
        // two together.
        files.push_back(path);
    }

    const auto parsed = parse_pages(files);
    // parse_pages gives null when the process cannot start or exits with an error, and a discarded
    // value for invalid JSON. Neither is an object, so one check covers these failures.
    ASSERT_TRUE(parsed.is_object()) << "html5lib (python3-html5lib) did not run";
    for (const auto& [file, result] : parsed.items()) {
        SCOPED_TRACE(file);
        EXPECT_EQ(result["errors"], nlohmann::json::array());
        EXPECT_EQ(result["scripts"], 0);
        EXPECT_EQ(result["handlers"], nlohmann::json::array());
        // Asserted, not just expected, because the next line reads element 0.
        ASSERT_EQ(result["h1"].size(), 1U);
        EXPECT_TRUE(result["h1"][0].get<std::string>().starts_with("Kalvera \xE2\x80\x94 "));
    }
}

TEST(HtmlPages, MaskedPagesCarryNoIdentifyingText) {
    const auto data = full_data();
    // Serials and ids share one list here, so the ids are also searched piece by piece and not
    // just as a whole.
    const std::vector<std::string_view> secrets = {kKeyboardSerial, kDiskSerial, kCameraSerial, kHubSerial,
                                                   kHubSerialId,    kKeyboardId, kDiskId,       kCameraId};
    for (const auto& c : all_cases()) {
        if (!c.mask) continue;
        SCOPED_TRACE(c.name());
        const auto page = render(c, data);
        ASSERT_TRUE(page.has_value());
        for (const auto secret : secrets) {
            // A nine-character secret is searched at offsets 0 to 4. Five is the shortest length
            // that exceeds the four characters a masked serial may keep.
            for (std::size_t i = 0; i + 5 <= secret.size(); ++i) {
                EXPECT_EQ(page->find(secret.substr(i, 5)), std::string::npos) << secret.substr(i, 5);
            }
        }
        // A masked page must also tell its reader so, in the page's own language.
        const std::string sentence = c.lang == UiLanguage::German
                                         ? "maskiert — nur die letzten vier Zeichen stehen im Bericht"
                                         : "masked — only the last four characters appear in the report";
        EXPECT_NE(page->find(sentence), std::string::npos);
    }
}

// ---- a device that tries to write markup ------------------------------------------

constexpr std::string_view kEvilName = "<script>alert('x')</script> \"Q\" & <b>bold</b>";
// The override makes a display run the letters after it from right to left, so "txe.exe" is seen
// as "exe.ext".
constexpr std::string_view kRtl = "\xE2\x80\x8F\xE2\x80\xAEtxe.exe";  // RLM, RLO
// 0xFF never occurs in UTF-8, and 0xC3 opens a two-byte sequence that "(" cannot continue. Two
// bytes are bad, so two replacement characters are expected later.
constexpr std::string_view kBroken = "Bad\xFF\xC3(end";               // not UTF-8

// Starts from the full fixture and changes one controller, one camera and the host texts through
// references into the local copy. The camera is reached by position, so reordering the fixture's
// root ports would put these texts on another device.
ReportData hostile_data() {
    auto data = full_data();
    auto& controller = data.snapshot->controllers[0];
    controller.name = std::string("<svg onload=alert(1)>") + std::string(kRtl);
    auto& camera = *controller.root_hub.ports[1].device;
    camera.product_name = std::string(kEvilName) + std::string(kBroken);
    camera.product = std::string(kEvilName) + std::string(kRtl) + std::string(kBroken);
    camera.vendor_name = std::string("Ven'dor\" & <i>") + std::string(kRtl);
    // The last four characters are a quote, an ampersand and two control characters, so even the
    // masked serial needs escaping and repair.
    camera.serial_number = std::string("<script>SN'\"&") + "\x01\x7F";
    // Written raw inside an attribute, the leading quote and bracket would end the attribute and
    // its tag, and the script would follow as markup.
    camera.instance_id = "\"><script>alert(2)</script>";
    // A note reaches the page inside a title attribute.
    camera.power.declared_max_ma =
        q::Qualified<std::uint32_t>::unavailable(q::DataSource::IoRegistryUsb, "x\" onmouseover=\"alert(1)\" '");
    data.host.mock_backend = true;
    // The leading tag would close a surrounding paragraph if it were written unescaped.
    data.host.fixture = std::string("</p><script>alert(3)</script>");
    data.host.os_version = "macOS <14> & 'Sonoma'";
    return data;
}

TEST(HtmlPages, DeviceTextsRenderAsTextInTablesAndDrawing) {
    const ScratchCleanup cleanup;
    const auto data = hostile_data();
    std::vector<fs::path> files;
    for (const auto kind : {ReportKind::DeviceList, ReportKind::Topology, ReportKind::SystemSnapshot,
                            ReportKind::DeviceDetail, ReportKind::EventLog}) {
        for (const bool mask : {false, true}) {
            LanguageScope language(UiLanguage::English);
            auto req = request(kind, ExportFormat::Html, mask, Locale::En);
            if (kind == ReportKind::DeviceDetail)
                req.scope.value = kalvera_export::ExportScope::Device{std::string(kCameraId)};
            const auto page = html::render(req, data, test_key());
            ASSERT_TRUE(page.has_value()) << page.error().message();
            // Searches the raw bytes, before a parser can repair anything. The text is meant to
            // survive in escaped form, so just the unescaped spellings are forbidden.
            EXPECT_EQ(lower(*page).find("<script"), std::string::npos);
            // Searches for the attribute too, since a page with a drawing has an <svg> tag of its
            // own.
            EXPECT_EQ(page->find("<svg onload"), std::string::npos);
            EXPECT_EQ(page->find("<b>"), std::string::npos);
            EXPECT_EQ(page->find("\x01"), std::string::npos);
            EXPECT_EQ(page->find("\xFF"), std::string::npos);
            // The checks after parsing recognise a page by this name: the kind word picks the
            // expectations, and "-m" or "-p" tells masked from plain.
            const auto path =
                scratch(std::string(kalvera_platform::json::json_word(kind)) + (mask ? "-m" : "-p") + ".html");
            write_text(path, *page);
            files.push_back(path);
        }
    }
    const auto parsed = parse_pages(files);
    ASSERT_TRUE(parsed.is_object());
    // The device list shows the names as the naming rules cleaned them, no
    // more and no less.
    const auto rows = kalvera_core::flatten::flatten_devices(*data.snapshot);
    // Guards the fixed index below: with four rows the camera is the last one.
    ASSERT_EQ(rows.size(), 4U);
    const auto& camera = rows[3];
    // A precondition of the test: if the naming rules had removed the markup, finding the name in
    // a cell would prove nothing about escaping.
    ASSERT_NE(camera.display_name.find("<script>"), std::string::npos);
    // Matches product_name, which has no direction marks, and not product, which does. The two
    // broken bytes have become one replacement character each.
    const std::string name_as_read = std::string(kEvilName) + "Bad\xEF\xBF\xBD\xEF\xBF\xBD(end";
    for (const auto& [file, r] : parsed.items()) {
        SCOPED_TRACE(file);
        EXPECT_EQ(r["errors"], nlohmann::json::array());
        EXPECT_EQ(r["scripts"], 0);
        EXPECT_EQ(r["handlers"], nlohmann::json::array());
        const auto cells = r["cells"].get<std::vector<std::string>>();
        if (file.find("topology") != std::string::npos || file.find("systemSnapshot") != std::string::npos) {
            // The drawing shows the controller and the camera with their texts as written.
            bool controller_drawn = false;
            bool camera_drawn = false;
            for (const auto& node : r["svgNodes"]) {
                // The direction marks must still be there: they are valid text, and only the
                // markup around them needed escaping.
                if (node[0] == std::string("<svg onload=alert(1)>") + std::string(kRtl)) controller_drawn = true;
                if (node[0] == name_as_read) camera_drawn = true;
            }
            EXPECT_TRUE(controller_drawn);
            EXPECT_TRUE(camera_drawn);
        }
        if (file.find("deviceList") != std::string::npos) {
            EXPECT_NE(std::find(cells.begin(), cells.end(), camera.display_name), cells.end());
            EXPECT_NE(std::find(cells.begin(), cells.end(), *camera.vendor_name), cells.end());
            const bool masked = file.find("-m.html") != std::string::npos;
            // Traced for the masked page: the last four characters are ", &, 0x01 and 0x7F. The
            // first two stay and the two controls become replacement characters, after the "SER…"
            // prefix. The plain page keeps the whole serial with the same two repairs.
            const std::string serial =
                masked ? "SER\xE2\x80\xA6\"&\xEF\xBF\xBD\xEF\xBF\xBD" : "<script>SN'\"&\xEF\xBF\xBD\xEF\xBF\xBD";
            EXPECT_NE(std::find(cells.begin(), cells.end(), serial), cells.end()) << serial;
        }
        if (file.find("deviceList") != std::string::npos) {
            // The parser must hand back the note whole, quotes included. Had a quote ended the
            // attribute early, this text would be cut and onmouseover would show up among the
            // handlers.
            const auto titles = r["titles"].get<std::vector<std::string>>();
            EXPECT_NE(std::find(titles.begin(), titles.end(), "not available: x\" onmouseover=\"alert(1)\" '"),
                      titles.end());
        }
        if (file.find("deviceDetail-p") != std::string::npos) {
            EXPECT_NE(std::find(cells.begin(), cells.end(), "\"><script>alert(2)</script>"), cells.end());
        }
    }
}

TEST(HtmlPages, EscaperWritesFiveReferencesAndRepairsText) {
    EXPECT_EQ(html::escape("a&b<c>d\"e'f"), "a&#38;b&#60;c&#62;d&#34;e&#39;f");
    // The literal is split after \x9F because the letter e is a hex digit and would be read as
    // part of the escape. The text itself must pass unchanged, including the four-byte character.
    EXPECT_EQ(html::escape("Gr\xC3\xBC\xC3\x9F"
                           "e \xE2\x80\x94 \xF0\x9F\x94\x8C"),
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x80\x94 \xF0\x9F\x94\x8C");
    // Tab and line feed are the control characters that stay; the cases below show others being
    // replaced.
    EXPECT_EQ(html::escape("tab\tline\nfeed"), "tab\tline\nfeed");
    EXPECT_EQ(html::escape("\xFF"), "\xEF\xBF\xBD");
    EXPECT_EQ(html::escape("\xC3"), "\xEF\xBF\xBD");  // cut sequence at the end
    // A cut sequence costs one replacement per byte, here two, and must not swallow the "<" that
    // follows, which still has to be escaped.
    EXPECT_EQ(html::escape("\xE2\x80<"), "\xEF\xBF\xBD\xEF\xBF\xBD&#60;");
    EXPECT_EQ(html::escape("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong slash
    EXPECT_EQ(html::escape("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    // The explicit length is needed because the literal begins with a zero byte and would
    // otherwise make an empty string.
    EXPECT_EQ(html::escape(std::string("\x00\x1B", 2)), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // Both sequences are well-formed UTF-8 for characters that are not accepted, so they count per
    // character: five bytes give two replacements, unlike the malformed input above.
    EXPECT_EQ(html::escape("\xC2\x85\xEF\xBF\xBF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // C1 control, non-character
    EXPECT_EQ(html::escape("\xE2\x80\x8F"), "\xE2\x80\x8F");                      // a right-to-left mark is text
}

// ---- the drawing of the bus ---------------------------------------------------------

TEST(HtmlPages, DrawingHasOneNodePerControllerHubAndDevice) {
    const ScratchCleanup cleanup;
    const auto data = full_data();
    std::size_t devices = 0;
    // The walk includes the hub as well as the devices behind it, giving four, and the one
    // controller makes five.
    for (const auto* d : data.snapshot->devices()) {
        (void)d;
        ++devices;
    }
    const std::size_t expected = data.snapshot->controllers.size() + devices;
    ASSERT_EQ(expected, 5U);  // controller, hub, keyboard, disk, camera

    std::vector<fs::path> files;
    for (const auto kind : {ReportKind::Topology, ReportKind::SystemSnapshot}) {
        LanguageScope language(UiLanguage::German);
        const auto page = html::render(request(kind, ExportFormat::Html, false, Locale::De), data, test_key());
        ASSERT_TRUE(page.has_value());
        const auto path = scratch(std::string(kalvera_platform::json::json_word(kind)) + "-tree.html");
        write_text(path, *page);
        files.push_back(path);
    }
    const auto parsed = parse_pages(files);
    ASSERT_TRUE(parsed.is_object());
    for (const auto& [file, r] : parsed.items()) {
        SCOPED_TRACE(file);
        EXPECT_EQ(r["svgCount"], 1);
        // Asserted before the fixed indexes below. Nodes come in tree order: controller first,
        // then the hub, with the camera at index 4. In each node, entry 0 is the title and entry 1
        // the smaller line.
        ASSERT_EQ(r["svgNodes"].size(), expected);
        EXPECT_EQ(r["svgNodes"][0][0], "USB 3.1 xHCI-Controller");
        EXPECT_EQ(r["svgNodes"][0][1], "AppleUSBXHCI \xC2\xB7 2 Ports");
        EXPECT_EQ(r["svgNodes"][1][0], "USB2.0 Hub");
        EXPECT_EQ(r["svgNodes"][1][1], "Port 1 \xC2\xB7 HighSpeed \xC2\xB7 HUBSN50211");
        // The tab in the camera's name is kept in the drawing, in line with the escaper's rule for
        // tabs.
        EXPECT_EQ(r["svgNodes"][4][0], "FaceTime\tHD Kamera");
    }
}

// ---- structure of the blocks ----------------------------------------------------------

html::ReportView small_view() {
    // Leaves the tree, notices, raw blocks and device count at their defaults, so a test switches
    // on just the part it looks at. Callers open their language scope first. The ampersand in the
    // title lets the frame's escaping be seen in both title and heading.
    html::ReportView v;
    v.meta.title = "A & B";
    v.meta.generated = "05.03.2024 09:07:30";
    v.meta.app_version = "1.0.0";
    v.meta.channel = "direct";
    v.meta.os_version = "macOS 14.4";
    v.meta.serials = "vollständig enthalten";
    v.legend = html::legend();
    v.device_table = html::Table::make({}, {{"Name", false}, {"mA", true}}, "Keine Geräte.");
    return v;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t count(const std::string& s, std::string_view what) {
    std::size_t n = 0;
    for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + 1)) ++n;
    return n;
}

TEST(HtmlPages, FrameAndTableBlocks) {
    LanguageScope language(UiLanguage::German);
    auto v = small_view();

    // No rows: header row, no caption, the empty text right after the table.
    std::string out;
    ASSERT_TRUE(html::DeviceListTemplate::render(v, out));
    EXPECT_EQ(count(out, "<caption>"), 0U);
    EXPECT_NE(out.find("<th class=\"num\">mA</th>"), std::string::npos);
    EXPECT_NE(out.find("</table>\n<p class=\"empty\">Keine Geräte.</p>"), std::string::npos);
    EXPECT_NE(out.find("<p class=\"missing\"></p>"), std::string::npos);
    EXPECT_EQ(out.find("class=\"notice\""), std::string::npos);
    EXPECT_NE(out.find("<title>Kalvera — A &#38; B</title>"), std::string::npos);
    EXPECT_NE(out.find("<h1>Kalvera — A &#38; B</h1>"), std::string::npos);
    EXPECT_NE(out.find("<h2>Geräte (0)</h2>"), std::string::npos);
    EXPECT_TRUE(out.ends_with("</footer>\n</body>\n</html>"));

    // Rows, a caption, a notice; cells with and without title, mark, numeric flag.
    v.meta.notice = "Simuliert";
    v.device_table.caption = "Cap";
    // A marked cell takes its text, footnote mark, numeric flag and title, and the last two become
    // the class and title attributes checked below.
    v.device_table.rows.push_back({html::Cell::plain("x\"y"), html::Cell::marked("5", "\xC2\xB2", true, "t'1")});
    v.device_table.rows.push_back({html::Cell::missing_value("why"), html::Cell::count(7)});
    // Set by hand, because adding rows to the table does not touch this field.
    v.device_count = 2;
    // Emptied so that the searches below, above all those for absent text, see just the page
    // rendered next.
    out.clear();
    ASSERT_TRUE(html::DeviceListTemplate::render(v, out));
    EXPECT_EQ(count(out, "<p class=\"notice\">Simuliert</p>"), 1U);
    // A missing notice would give npos, the largest value, and pass this comparison. The count of
    // one just above rules that out.
    EXPECT_LT(out.find("</dl>"), out.find("class=\"notice\""));
    EXPECT_NE(out.find("<caption>Cap</caption>"), std::string::npos);
    EXPECT_EQ(out.find("class=\"empty\""), std::string::npos);
    EXPECT_NE(out.find("<td>x&#34;y\n"), std::string::npos);
    EXPECT_NE(out.find("<td class=\"num\" title=\"t&#39;1\">5\n        <span class=\"marker\">²</span></td>"),
              std::string::npos);
    // A missing value is shown as a dash with its own footnote mark, and the reason moves into the
    // title behind the German wording.
    EXPECT_NE(out.find("<td title=\"nicht ermittelbar: why\"><span class=\"missing\">—</span>\n        <span "
                       "class=\"marker\">⁵</span></td>"),
              std::string::npos);
    // Without a footnote mark the line break and indent before the marker's place are still
    // written, so the expected text includes them.
    EXPECT_NE(out.find("<td class=\"num\">7\n        </td>"), std::string::npos);

    // An empty legend still writes its paragraphs and an empty list.
    v.legend.clear();
    out.clear();
    ASSERT_TRUE(html::DeviceListTemplate::render(v, out));
    EXPECT_NE(out.find("<footer class=\"legend\">\n  <p><strong>Datenqualität</strong> — jede Zahl in diesem Bericht "
                       "trägt eine Fußnote:</p>\n  <dl>\n  </dl>\n  <p>Ein Gedankenstrich"),
              std::string::npos);
}

TEST(HtmlPages, OptionalPartsOfTheBodies) {
    LanguageScope language(UiLanguage::German);
    auto v = small_view();
    std::string out;

    // Without a tree the topology page keeps its heading and says that there is no snapshot, while
    // the system snapshot page below drops the whole section.
    ASSERT_TRUE(html::TopologyTemplate::render(v, out));
    EXPECT_NE(
        out.find("<h2>Topologie</h2>\n<p class=\"empty\">Kein Snapshot vorhanden.</p>\n<h2>Ports im Einzelnen</h2>"),
        std::string::npos);
    out.clear();
    ASSERT_TRUE(html::SystemSnapshotTemplate::render(v, out));
    EXPECT_EQ(out.find("Topologie"), std::string::npos);

    // A tree with nodes but no edges: only node groups, viewBox from the origin.
    v.tree = html::Tree{{html::TreeNode{"C", "s", 8, 8, 190, 34, 16, 22, 34}}, {}, 206, 60};
    out.clear();
    ASSERT_TRUE(html::TopologyTemplate::render(v, out));
    EXPECT_NE(
        out.find("<svg viewBox=\"0 0 206 60\" role=\"img\" aria-label=\"Topologie des USB-Baums\">\n  <g "
                 "class=\"node\">\n    <rect x=\"8\" y=\"8\" width=\"190\" height=\"34\" rx=\"4\"/>\n    <text "
                 "x=\"16\" y=\"22\">C</text>\n    <text x=\"16\" y=\"34\" class=\"sub\">s</text>\n  </g>\n</svg>"),
        std::string::npos);
    EXPECT_EQ(out.find("<path"), std::string::npos);

    // Event notice: above the heading on the event log, below it on the snapshot.
    v.event_notice = "Nur ein Teil";
    out.clear();
    ASSERT_TRUE(html::EventLogTemplate::render(v, out));
    // If the notice were missing, its position would be npos and this comparison would fail.
    EXPECT_LT(out.find("Nur ein Teil"), out.find("<h2>Ereignisse</h2>"));
    out.clear();
    ASSERT_TRUE(html::SystemSnapshotTemplate::render(v, out));
    EXPECT_GT(out.find("Nur ein Teil"), out.find("<h2>Ereignisse</h2>"));

    // No raw blocks, no evidence sections: no headings for them.
    out.clear();
    ASSERT_TRUE(html::DeviceDetailTemplate::render(v, out));
    EXPECT_EQ(out.find("Rohdaten der Deskriptoren"), std::string::npos);
    // The block text ends in a line feed, which must come through unchanged before the closing
    // tag.
    v.raw_blocks.push_back({"Gerätedeskriptor", "0000  12 01 \n"});
    out.clear();
    ASSERT_TRUE(html::DeviceDetailTemplate::render(v, out));
    EXPECT_NE(
        out.find(
            "<h2>Rohdaten der Deskriptoren</h2>\n<h3>Gerätedeskriptor</h3>\n<pre class=\"mono\">0000  12 01 \n</pre>"),
        std::string::npos);
    out.clear();
    ASSERT_TRUE(html::DiagnosticsTemplate::render(v, out));
    EXPECT_EQ(out.find("Datengrundlage je Befund"), std::string::npos);

    // The power page opens with its notice, in the macOS wording when set.
    MacWording mac;
    out.clear();
    ASSERT_TRUE(html::PowerTemplate::render(v, out));
    EXPECT_NE(out.find("</header>\n<p class=\"notice\">macOS gibt Anwendungen weder Spannung"), std::string::npos);
}

// ---- screenshots ----------------------------------------------------------------------

TEST(HtmlPages, ScreenshotsInHeadlessChromium) {
    const ScratchCleanup cleanup;
    const fs::path chromium = "/usr/bin/chromium";
    ASSERT_TRUE(fs::exists(chromium)) << "chromium is installed by make setup";
    // Pages and images go to a folder that outlives the test, so they can be looked at afterwards.
    // The browser profiles go to the scratch folder and are removed.
    const fs::path dir = KALVERA_SCREENSHOT_DIR;
    fs::create_directories(dir);
    const auto data = full_data();
    // Declared after cleanup, so destroyed before it. A future from std::async waits for its task
    // in its destructor, so even an early return lets the browsers finish before their profile
    // folders are deleted.
    std::vector<std::future<int>> runs;
    std::vector<fs::path> shots;
    for (const auto kind : kalvera_export::kAllReportKinds) {
        const Case c{kind, UiLanguage::English, false};
        const auto page = render(c, data);
        ASSERT_TRUE(page.has_value());
        const std::string stem(kalvera_platform::json::json_word(kind));
        const fs::path html_path = dir / (stem + ".html");
        const fs::path png = dir / (stem + ".png");
        write_text(html_path, *page);
        // An image left from an earlier run would otherwise satisfy the existence check when the
        // browser wrote nothing.
        fs::remove(png);
        // The browsers run at the same time and Chromium locks its profile folder, so each kind
        // gets its own.
        const fs::path profile = scratch("chromium-" + stem);
        fs::remove_all(profile);
        // The time limit turns a hanging browser into a non-zero exit code, which the check on the
        // futures reports. Paths are quoted because the command goes through a shell.
        const std::string cmd =
            "timeout 90 " + chromium.string() +
            " --headless --no-sandbox --disable-gpu --disable-background-networking --disable-component-update"
            " --disable-sync --no-first-run --hide-scrollbars --user-data-dir=" +
            shell_quote(profile.string()) + " --screenshot=" + shell_quote(png.string()) + " --window-size=1280,1600 " +
            shell_quote("file://" + html_path.string()) + " >/dev/null 2>&1";
        // The command is captured by value, as the loop's string is gone by the time the thread
        // may read it. The async policy starts a thread right away instead of waiting for get().
        runs.push_back(std::async(std::launch::async, [cmd] { return std::system(cmd.c_str()); }));
        shots.push_back(png);
    }
    // Waits for the browsers before an image is opened. A failed run is recorded without stopping,
    // so the others are still collected.
    for (auto& r : runs) EXPECT_EQ(r.get(), 0);
    for (const auto& png : shots) {
        SCOPED_TRACE(png.string());
        ASSERT_TRUE(fs::exists(png));
        const std::string bytes = read_file(png);
        // These are the eight signature bytes of a PNG file, so an empty or foreign file fails
        // here before its size is judged.
        EXPECT_TRUE(bytes.starts_with("\x89PNG\r\n\x1A\n"));
        EXPECT_GT(bytes.size(), 20'000U);  // a blank page of this size compresses to a few kB
    }
}

}  // namespace html_pages_test_cases
}  // namespace
