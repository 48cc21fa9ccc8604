// The HTML view: cells and their marks, numbers, the drawing's geometry, the
// device-detail sections and the fillers of the tables.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "kalvera_core/flatten.hpp"
#include "kalvera_export/html_report.hpp"

namespace {
namespace html_view_test_cases {

using namespace export_test;
using kalvera_export::ExportFormat;
using kalvera_export::Locale;
using kalvera_export::ReportKind;
using kalvera_i18n::UiLanguage;
namespace html = kalvera_export::html;

// Switches the wording for the length of a scope. The destructor sets false and does not restore
// an earlier value, so an inner guard that ends also ends the effect of an outer one. Because it
// is a destructor, the reset also happens when a failed ASSERT leaves the test early, and later
// tests start from the default wording.
struct MacWording {
    explicit MacWording(bool on) { kalvera_export::set_mac_wording(on); }
    ~MacWording() { kalvera_export::set_mac_wording(false); }
};

// Checks how a qualified number becomes a cell: text, superscript mark, tooltip and the two flags.
// Whether the value is present decides first; the stored quality matters only when there is a
// value. The absent cell is built with quality Measured on purpose, and still has to end up with
// the mark of Unavailable.
TEST(HtmlCells, QualifiedAndMissing) {
    LanguageScope de(UiLanguage::German);
    const auto fmt_int = [](std::uint32_t v) { return std::to_string(v); };
    // Absent value: dash, mark ⁵, the note as reason whatever the quality.
    auto absent = q::Qualified<std::uint32_t>::with_note(std::nullopt, q::DataQuality::Measured,
                                                         q::DataSource::IoRegistryUsb, "not_read_on_macos");
    auto c = html::Cell::qualified(absent, fmt_int);
    EXPECT_EQ(c.text, "—");
    EXPECT_EQ(c.marker, "⁵");
    EXPECT_TRUE(c.missing);
    EXPECT_FALSE(c.numeric);
    EXPECT_EQ(c.title, "nicht ermittelbar: not_read_on_macos");
    // With the note gone, the tooltip is the bare phrase, without a dangling colon.
    absent.note.reset();
    EXPECT_EQ(html::Cell::qualified(absent, fmt_int).title, "nicht ermittelbar");

    const auto measured = q::Qualified<std::uint32_t>::of(12, q::DataQuality::Measured, q::DataSource::IoRegistryUsb);
    // Under the German UI only the word for the source is translated. The quality name and the
    // source id stay as they are, so "measured" and "io_registry_usb" read the same in both
    // languages.
    c = html::Cell::qualified(measured, fmt_int);
    EXPECT_EQ(c.text, "12");
    EXPECT_EQ(c.title, "measured · Quelle: io_registry_usb");
    EXPECT_EQ(c.marker, "¹");
    EXPECT_TRUE(c.numeric);
    EXPECT_FALSE(c.missing);
    {
        // The same value is described again in English, which shows that the text is put together
        // at the time of the call. A note comes last, after quality and source, joined by the same
        // middle dot.
        LanguageScope en(UiLanguage::English);
        EXPECT_EQ(html::describe(measured), "measured · Source: io_registry_usb");
        EXPECT_EQ(html::Cell::missing_value().title, "not available");
        const auto noted = q::Qualified<std::uint32_t>::with_note(4, q::DataQuality::Estimated,
                                                                  q::DataSource::BudgetModel, "assumes 100 mA");
        EXPECT_EQ(html::describe(noted), "estimated · Source: budget_model · assumes 100 mA");
    }
    const std::vector<std::pair<q::DataQuality, std::string_view>> marks = {
        {q::DataQuality::Measured, "¹"},  {q::DataQuality::Reported, "²"},    {q::DataQuality::Derived, "³"},
        {q::DataQuality::Estimated, "⁴"}, {q::DataQuality::Unavailable, "⁵"},
    };
    // Ties each quality to its own mark. Other tests here compare marks as literal characters, so
    // a changed mapping shows up first in this loop.
    for (const auto& [quality, m] : marks) EXPECT_EQ(html::mark(quality), m);
}

// Units step by 1000, not 1024, and the unit is chosen before rounding: 999,999 is below a
// million, so it stays in kB, and 999.999 then rounds to "1000,0 kB". 1.25 is exactly
// representable in binary and comes out as 1.2, a tie that goes to the even digit. GB is the
// largest unit, so the highest 64-bit count simply gets a long number. Plain bytes have no
// decimals, and the locale changes only the separator.
TEST(HtmlCells, Bytes) {
    const std::vector<std::tuple<std::uint64_t, Locale, std::string>> cases = {
        {0, Locale::De, "0 B"},
        {999, Locale::De, "999 B"},
        {1000, Locale::De, "1,0 kB"},
        {1000, Locale::En, "1.0 kB"},
        {999'999, Locale::De, "1000,0 kB"},
        {1'000'000, Locale::De, "1,0 MB"},
        {1'000'000'000, Locale::De, "1,0 GB"},
        {1'250'000'000, Locale::En, "1.2 GB"},
        {18'446'744'073'709'551'615ULL, Locale::En, "18446744073.7 GB"},
    };
    for (const auto& [count, locale, expected] : cases) EXPECT_EQ(html::bytes(count, locale), expected) << count;
}

kalvera_core::flatten::FlatDevice flat(kalvera_platform::types::device::Speed speed,
                                       kalvera_platform::types::device::Speed capable) {
    // Only the two speeds are set. The remaining fields keep their defaults, so a test using this
    // device cannot depend on its name, ids or port.
    kalvera_core::flatten::FlatDevice f;
    f.device.speed = speed;
    f.device.capable_speed = capable;
    return f;
}

TEST(HtmlCells, SpeedAndProblem) {
    using S = kalvera_platform::types::device::Speed;
    LanguageScope en(UiLanguage::English);
    // The possible speed is shown, and explained in the tooltip, only when it is above the
    // negotiated one.
    auto c = html::speed_cell(flat(S::HighSpeed, S::SuperSpeedGen1));
    EXPECT_EQ(c.text, "HighSpeed (possible: SuperSpeedGen1)");
    EXPECT_EQ(c.title, "The negotiated speed is below the possible speed.");
    EXPECT_EQ(c.marker, "²");
    // Two cases without the addition: equal speeds, and an unknown capability, which must not be
    // read as a higher speed. The mark stays ² in both.
    for (const auto capable : {S::HighSpeed, S::Unknown}) {
        c = html::speed_cell(flat(S::HighSpeed, capable));
        EXPECT_EQ(c.text, "HighSpeed");
        EXPECT_FALSE(c.title.has_value());
        EXPECT_EQ(c.marker, "²");
    }

    // A problem code has three outcomes: 0 is the good state, another number is shown as a code,
    // and an absent code is a missing cell whose reason depends on the wording in force.
    EXPECT_EQ(html::problem_cell(0).text, "OK");
    c = html::problem_cell(28);
    EXPECT_EQ(c.text, "Code 28");
    EXPECT_EQ(c.title, "CM_PROB code from Device Manager");
    {
        // The inner block limits the macOS wording to these lines. The check after it asks for the
        // same absent code and must get the other reason, so it relies on the guard having been
        // destroyed.
        MacWording mac(true);
        c = html::problem_cell(std::nullopt);
        EXPECT_TRUE(c.missing);
        EXPECT_EQ(c.title, "not available: not tracked by macOS");
    }
    EXPECT_EQ(html::problem_cell(std::nullopt).title,
              "not available: no devnode — the device is known but not present");
    // Declared while the English scope is still alive. Locals are destroyed in reverse order, so
    // the German scope ends first.
    LanguageScope de(UiLanguage::German);
    EXPECT_EQ(html::problem_cell(0).text, "in Ordnung");
}

// Sets language and wording together, since the explanations depend on both. The entries follow
// the order of the marks: index 0 is ¹ and index 4 is ⁵, the one for values that are not
// available.
TEST(HtmlCells, LegendFollowsWordingAndLanguage) {
    LanguageScope en(UiLanguage::English);
    MacWording mac(true);
    const auto l = html::legend();
    ASSERT_EQ(l.size(), 5U);
    EXPECT_EQ(l[0].mark, "¹");
    EXPECT_EQ(l[0].name, "measured");
    EXPECT_NE(l[0].explanation.find("On macOS"), std::string_view::npos);
    EXPECT_EQ(l[4].name, "not available");
}

// ---- drawing ---------------------------------------------------------------------------

dev::UsbDevice plain_device(std::string_view id) { return device(id, 0x1234, 0xABCD, dev::Speed::FullSpeed); }

// Traces the whole layout for four nodes. A node at depth d in row r has its corner at x = 8 + 36d
// and y = 8 + 44r, so the device behind the hub, at depth 2 in row 2, sits at (80, 96). Rows are
// handed out depth first with ports sorted by number, not in the order they are stored.
TEST(HtmlTree, WorkedExample) {
    LanguageScope en(UiLanguage::English);
    const idn::PortKey root_key{"C1", {}};
    topo::UsbHub child;
    // The path {1} says that this hub hangs behind root port 1, and its device sits on port 3
    // there. The drawing names only that last number, "Port 3", not the whole path.
    child.ports.push_back(port({"C1", {1}}, 3, plain_device("b")));
    auto hub = plain_device("a");
    hub.product_name = "Hub";
    hub.child_hub = kalvera_platform::Box<topo::UsbHub>(std::move(child));
    topo::UsbController c;
    c.name = "XHC";
    c.service = "AppleUSBXHCI";
    // This number feeds the "2 ports" text of the controller node.
    c.root_hub.highest_port_number = 2;
    // Listed out of order: port 2 first, then port 1.
    c.root_hub.ports.push_back(port(root_key, 2, plain_device("c")));
    c.root_hub.ports.push_back(port(root_key, 1, hub));
    topo::BusSnapshot bus;
    // Stores a copy of the controller, so it has to be complete by now; later changes to c would
    // not reach the bus.
    bus.controllers.push_back(c);

    const auto t = html::draw_tree(bus, false);
    // An ASSERT, because the checks below index into the nodes and a shorter list would read out
    // of bounds.
    ASSERT_EQ(t.nodes.size(), 4U);
    EXPECT_EQ(t.nodes[0].label, "XHC");
    EXPECT_EQ(t.nodes[0].sub, "AppleUSBXHCI · 2 ports");
    EXPECT_EQ(t.nodes[1].label, "Hub");
    EXPECT_EQ(std::pair(t.nodes[1].x, t.nodes[1].y), std::pair(44, 52));
    EXPECT_EQ(std::pair(t.nodes[2].x, t.nodes[2].y), std::pair(80, 96));
    EXPECT_EQ(std::pair(t.nodes[3].x, t.nodes[3].y), std::pair(44, 140));
    // Text offsets are relative to the node's corner: 8 to the right, 14 down for the label and 26
    // down for the second line. For the corner (44, 140) that gives 52, 154 and 166.
    EXPECT_EQ(t.nodes[3].text_x, 52);
    EXPECT_EQ(t.nodes[3].label_y, 154);
    EXPECT_EQ(t.nodes[3].sub_y, 166);
    // This device has no product name, so vendor and product id in hex take the place of the
    // label.
    EXPECT_EQ(t.nodes[2].label, "1234:ABCD");
    EXPECT_EQ(t.nodes[2].sub, "Port 3 · FullSpeed · no serial number");
    // Each edge leaves the parent 12 to the right of its corner and 34 below it, drops to 17 below
    // the child's corner, then runs across to the child. For the hub at (44, 52) and its child at
    // (80, 96) that is 56, 86, then 113, then 80. Both root ports start from the same point, 20,
    // 42.
    EXPECT_EQ(t.edges, (std::vector<std::string>{"M 20 42 L 20 69 L 44 69", "M 56 86 L 56 113 L 80 113",
                                                 "M 20 42 L 20 157 L 44 157"}));
    // Width is 36 per level plus 206, here 2 * 36 + 206 = 278. Height is 44 per row plus 16, here
    // 4 * 44 + 16 = 192.
    EXPECT_EQ(t.width, 278);
    EXPECT_EQ(t.height, 192);
}

TEST(HtmlTree, EdgeShapes) {
    LanguageScope de(UiLanguage::German);
    topo::BusSnapshot empty;
    auto t = html::draw_tree(empty, false);
    EXPECT_TRUE(t.nodes.empty());
    // With no controller the drawing still reserves one row, 44 + 16 = 60, so its height is never
    // zero. No level is entered, which leaves the bare 206 of width.
    EXPECT_EQ(std::pair(t.width, t.height), std::pair(206, 60));

    topo::BusSnapshot one;
    one.controllers.emplace_back();
    t = html::draw_tree(one, false);
    EXPECT_EQ(t.nodes.size(), 1U);
    EXPECT_TRUE(t.edges.empty());
    // A lone controller already counts its root hub as a level, even without ports: 36 + 206 =
    // 242. The height is the same 60 as for the empty bus, because this is the one row that was
    // reserved there.
    EXPECT_EQ(std::pair(t.width, t.height), std::pair(242, 60));

    // A hub whose own hub is empty widens the drawing but adds no row; the
    // second controller continues the row count; masking and serial texts.
    auto hub = plain_device("h");
    hub.child_hub = kalvera_platform::Box<topo::UsbHub>(topo::UsbHub{});
    auto serial = plain_device("s");
    serial.serial_number = "ABCDEFGH1234";
    serial.product = "Stick";
    topo::BusSnapshot two;
    two.controllers.emplace_back();
    two.controllers[0].root_hub.ports.push_back(port({"C1", {}}, 1, hub));
    two.controllers.emplace_back();
    // An unoccupied port takes no row and gets no node. The device on port 4 therefore follows its
    // controller directly, as node 3.
    two.controllers[1].root_hub.ports.push_back(port({"C2", {}}, 1, std::nullopt));
    two.controllers[1].root_hub.ports.push_back(port({"C2", {}}, 4, serial));
    // Turns masking on, so the twelve-character serial is reduced to a prefix and its last four
    // characters, "SER…1234". A device without a serial keeps the plain remark, since there is
    // nothing to mask.
    t = html::draw_tree(two, true);
    ASSERT_EQ(t.nodes.size(), 4U);
    EXPECT_EQ(t.width, 36 * 2 + 206);
    // Row 0 is the first controller and row 1 its hub device, so the second controller is in row
    // 2, at 2 * 44 + 8 = 96.
    EXPECT_EQ(t.nodes[2].y, 44 * 2 + 8);
    EXPECT_EQ(t.nodes[3].label, "Stick");
    EXPECT_EQ(t.nodes[3].sub, "Port 4 · FullSpeed · SER…1234");
    EXPECT_EQ(t.nodes[1].sub, "Port 1 · FullSpeed · ohne Seriennummer");
    EXPECT_EQ(t.height, 44 * 4 + 16);
}

// ---- device detail ----------------------------------------------------------------------

kalvera_export::ExportRequest detail_request(std::string id, bool mask, bool raw) {
    // The German locale is fixed here for number formats, while the wording follows the
    // LanguageScope of the calling test. A test needs both to get consistent German output.
    auto r = request(ReportKind::DeviceDetail, ExportFormat::Html, mask, Locale::De);
    r.scope.value = kalvera_export::ExportScope::Device{std::move(id)};
    r.options.include_raw_descriptors = raw;
    return r;
}

// Each line holds an offset in hex, sixteen bytes and the same bytes as characters. On a short
// last line each absent byte is replaced by three blanks, so the character column stays aligned:
// 18 bytes leave 2 for the second line and 14 * 3 blanks.
TEST(HtmlDetail, Hexdump) {
    LanguageScope de(UiLanguage::German);
    const std::vector<std::uint8_t> bytes = {0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x08, 0x34,
                                             0x12, 0xCD, 0xAB, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
    EXPECT_EQ(html::hexdump(bytes),
              "0000  12 01 00 02 EF 02 01 08 34 12 CD AB 00 01 01 02  ........4.......\n"
              "0010  03 01 " +
                  std::string(14 * 3, ' ') + " ..\n");
    // Exactly sixteen bytes must give one line and no empty second one. The blank 0x20 is shown as
    // a dot, while 0x7E below is printed as "~", which fixes both ends of the printable range.
    std::vector<std::uint8_t> sixteen(16, 0x41);
    sixteen[0] = 0x20;
    EXPECT_EQ(html::hexdump(sixteen), "0000  20 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41  .AAAAAAAAAAAAAAA\n");
    sixteen.push_back(0x7E);
    // A full line is 72 characters long: 6 for offset and gap, 48 for the bytes, 1 blank, 16
    // characters and the line break. Cutting there leaves just the second line.
    EXPECT_EQ(html::hexdump(sixteen).substr(72), "0010  7E " + std::string(15 * 3, ' ') + " ~\n");
    EXPECT_EQ(html::hexdump({}), "keine Rohdaten gelesen");
}

// Calls fill_detail directly, without build_view around it, and checks the sections by position.
// Rows are addressed by fixed indexes, so inserting or moving a row in a section means updating
// the numbers here.
TEST(HtmlDetail, SectionsOfTheHubDevice) {
    LanguageScope de(UiLanguage::German);
    MacWording mac(true);
    auto data = full_data();
    // Two configurations on the hub device.
    auto& hub = *data.snapshot->controllers[0].root_hub.ports[0].device;
    // The two configurations differ in each checked column: the first has one interface, 100 mA
    // and two raw bytes, the second two interfaces, 200 mA and no raw bytes. A row that mixed them
    // up would be noticed.
    for (std::uint8_t n = 1; n <= 2; ++n) {
        kalvera_platform::types::descriptor::ConfigurationInfo c;
        c.b_configuration_value = n;
        c.max_power_ma =
            q::Qualified<std::uint32_t>::of(100U * n, q::DataQuality::Reported, q::DataSource::ConfigDescriptor);
        c.interfaces.resize(n);
        c.raw = n == 1 ? std::vector<std::uint8_t>{9, 2} : std::vector<std::uint8_t>{};
        hub.configurations.push_back(c);
    }
    hub.descriptor.bcd_usb = 0x0210;
    hub.vid = 0xFFF0;  // no vendor in the USB ID list, no manufacturer string

    html::ReportView v;
    // The device is found by its stable id although its vendor id was just changed, so the lookup
    // does not work the id out again from the descriptor fields.
    ASSERT_TRUE(html::fill_detail(v, detail_request(std::string(kHubSerialId), false, true), data, test_key()));
    EXPECT_EQ(v.meta.subtitle, "USB2.0 Hub");
    ASSERT_EQ(v.detail_sections.size(), 5U);
    EXPECT_EQ(v.detail_sections[0].title, "Identität");
    const auto& id_rows = v.detail_sections[0].table.rows;
    EXPECT_EQ(id_rows[1][1].title, "nicht ermittelbar");  // no vendor name: the plain dash
    EXPECT_EQ(id_rows[2][1].text, "FFF0:0610");
    EXPECT_EQ(id_rows[3][1].text, std::string(kHubSerial));
    // Still contains 05e3 although the vendor id is now FFF0: this row shows the stored instance
    // id and is not rebuilt from the numbers.
    EXPECT_EQ(id_rows[6][1].text, "IOUSB:14100000:05e3:0610");
    const auto& port_rows = v.detail_sections[1].table.rows;
    EXPECT_EQ(port_rows[1][1].text, "Port 1");
    EXPECT_EQ(port_rows[2][1].text, "1");
    EXPECT_TRUE(port_rows[2][1].numeric);
    // Depends on the macOS wording set at the top of the test, which supplies the reason for the
    // missing value.
    EXPECT_EQ(port_rows[4][1].title, "nicht ermittelbar: macOS gibt die Auskunft nicht");
    const auto& power_rows = v.detail_sections[2].table.rows;
    EXPECT_EQ(power_rows[0][1].title, "nicht ermittelbar: not_reported");
    EXPECT_EQ(power_rows[1][1].text, "ja");
    const auto& desc = v.detail_sections[3].table;
    ASSERT_EQ(desc.rows.size(), 7U);
    // The version is printed as four bare hex digits, whereas the one-byte fields below carry the
    // 0x prefix.
    EXPECT_EQ(desc.rows[0][1].text, "0210");
    EXPECT_EQ(desc.rows[1][1].text, "0x09");
    EXPECT_EQ(desc.rows[2][1].text, "0x00");
    EXPECT_EQ(desc.rows[1][1].marker, "²");
    const auto& configs = v.detail_sections[4].table;
    ASSERT_EQ(configs.rows.size(), 2U);
    EXPECT_EQ(configs.rows[1][0].text, "#2");
    EXPECT_EQ(configs.rows[1][1].text, "2");
    EXPECT_EQ(configs.rows[1][2].text, "200");
    // One block comes ahead of the two for the configurations. The second configuration has no raw
    // bytes but keeps its block, with the sentence from hexdump in place of a dump.
    ASSERT_EQ(v.raw_blocks.size(), 3U);
    EXPECT_EQ(v.raw_blocks[1].title, "Konfiguration #1");
    EXPECT_EQ(v.raw_blocks[2].title, "Konfiguration #2");
    EXPECT_EQ(v.raw_blocks[2].text, "keine Rohdaten gelesen");

    // Without raw descriptors: no blocks at all.
    html::ReportView plain;
    ASSERT_TRUE(html::fill_detail(plain, detail_request(std::string(kHubSerialId), false, false), data, test_key()));
    EXPECT_TRUE(plain.raw_blocks.empty());
}

TEST(HtmlDetail, MaskedSerialAndFailures) {
    LanguageScope de(UiLanguage::German);
    const auto data = full_data();
    // Masked: the view is built from masked data; the device is still found.
    const auto view = html::build_view(detail_request(std::string(kDiskId), true, false), data, test_key());
    ASSERT_TRUE(view.has_value()) << view.error().message();
    const auto& rows = view->detail_sections[0].table.rows;
    EXPECT_EQ(rows[3][1].text, "SER…LM2P");
    EXPECT_EQ(rows[4][1].text, test_key().keyed_id(kDiskId));

    auto missing_id = html::build_view(detail_request("ffffffffffffffff", false, false), data, test_key());
    ASSERT_FALSE(missing_id.has_value());
    EXPECT_EQ(missing_id.error().kind(), kalvera_export::ExportError::Kind::DeviceNotInSnapshot);
    // The error carries the requested id back unchanged, so the message can name it.
    EXPECT_EQ(missing_id.error().detail(), "ffffffffffffffff");

    auto everything = request(ReportKind::DeviceDetail, ExportFormat::Html, false, Locale::De);
    // The default scope selects no device, which is a different error from naming one that does
    // not exist.
    everything.scope = {};
    auto e = html::build_view(everything, data, test_key());
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().detail(), "kein Gerät gewählt");

    // Works on a copy because data is const. The device id is valid here, so the absent snapshot
    // is the only reason left to refuse.
    auto no_snapshot = data;
    no_snapshot.snapshot.reset();
    e = html::build_view(detail_request(std::string(kDiskId), false, false), no_snapshot, test_key());
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().detail(), "kein Bus-Snapshot gelesen");
}

// ---- fillers ----------------------------------------------------------------------------

TEST(HtmlView, DeviceRowsAndMeta) {
    LanguageScope en(UiLanguage::English);
    auto data = full_data();
    // These two fields produce the notice about simulated data, and the fixture name appears
    // inside its text.
    data.host.mock_backend = true;
    data.host.fixture = "two-hubs";
    const auto v =
        html::build_view(request(ReportKind::DeviceList, ExportFormat::Html, true, Locale::En), data, test_key());
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->meta.title, "Device list");
    EXPECT_EQ(v->meta.generated, "2024-03-05 09:07:30");
    EXPECT_EQ(v->meta.notice,
              "This data comes from the simulated backend (fixture two-hubs). It does not describe real hardware.");
    EXPECT_EQ(v->device_count, 4U);
    ASSERT_EQ(v->device_table.rows.size(), 4U);
    // Devices are listed depth first, so the disk behind the first root port comes before the
    // device on the second one. Its location is given as the full path, "Port 1.2", unlike the
    // drawing, which shows the last number only.
    const auto& disk = v->device_table.rows[2];
    ASSERT_EQ(disk.size(), 9U);
    EXPECT_EQ(disk[2].text, "0781:5583");
    EXPECT_EQ(disk[3].text, "SER…LM2P");
    EXPECT_EQ(disk[4].text, "Storage");
    EXPECT_EQ(disk[5].text, "SuperSpeedGen1 (possible: SuperSpeedPlusGen2x1)");
    EXPECT_EQ(disk[6].text, "Port 1.2");
    EXPECT_EQ(disk[7].text, "896");
    EXPECT_EQ(disk[8].text, "Code 10");
    EXPECT_EQ(v->device_table.columns.size(), 9U);
    EXPECT_TRUE(v->device_table.columns[7].numeric);

    auto empty = data;
    // A snapshot that was read but holds nothing is a valid report with zero rows. Only an absent
    // snapshot, as set further down, is refused.
    empty.snapshot = topo::BusSnapshot{};
    const auto e =
        html::build_view(request(ReportKind::DeviceList, ExportFormat::Html, false, Locale::En), empty, test_key());
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->device_count, 0U);
    EXPECT_TRUE(e->device_table.rows.empty());
    empty.snapshot.reset();
    EXPECT_FALSE(
        html::build_view(request(ReportKind::Topology, ExportFormat::Html, false, Locale::En), empty, test_key()));
}

TEST(HtmlView, PowerRowsAndHubs) {
    LanguageScope de(UiLanguage::German);
    auto data = full_data();
    // The sign must survive formatting: -12345 mW becomes -12.345 W and is shown with one decimal
    // as "-12,3 W". The voltage gets two decimals, so 12601 mV becomes "12,60 V".
    data.system_power->charge_rate_mw.value = -12345;
    data.system_power->battery_voltage_mv.value = 12601;
    data.system_power->battery_present = false;
    // An empty list is a known answer and not a gap: the cell says "keine" and keeps the mark ²,
    // where an absent value would get a dash.
    data.hubs[0].budget->hard_signals.clear();
    auto v =
        html::build_view(request(ReportKind::PowerReport, ExportFormat::Html, false, Locale::De), data, test_key());
    ASSERT_TRUE(v.has_value());
    const auto& sys = v->system_power_table.rows;
    ASSERT_EQ(sys.size(), 7U);
    EXPECT_EQ(sys[0][1].text, "-12,3 W");
    EXPECT_EQ(sys[1][1].text, "12,60 V");
    EXPECT_EQ(sys[2][1].text, "83 %");
    EXPECT_EQ(sys[4][1].text, "getrennt");
    EXPECT_TRUE(sys[5][1].missing);
    EXPECT_EQ(sys[6][1].text, "nicht vorhanden — die Batteriefelder bleiben leer");
    const auto& hubs = v->hub_table.rows;
    ASSERT_EQ(hubs.size(), 2U);
    EXPECT_EQ(hubs[0][5].text, "12,2 %");
    EXPECT_EQ(hubs[0][7].text, "keine");
    EXPECT_EQ(hubs[0][7].marker, "²");
    // The second hub has no budget, so the cells that come from it give that as their reason. The
    // next two columns are missing as well, but with the plain phrase.
    for (int i = 3; i <= 5; ++i) EXPECT_EQ(hubs[1][i].title, "nicht ermittelbar: keine Budgetrechnung für diesen Hub");
    for (int i = 6; i <= 7; ++i) EXPECT_EQ(hubs[1][i].title, "nicht ermittelbar");

    // English UI with the German locale: English words, decimal commas.
    {
        // Language and locale are independent: the UI language picks the words, the locale in the
        // request picks the decimal separator.
        LanguageScope en(UiLanguage::English);
        v = html::build_view(request(ReportKind::PowerReport, ExportFormat::Html, false, Locale::De), data, test_key());
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->system_power_table.rows[0][0].text, "Charge/discharge power");
        EXPECT_EQ(v->system_power_table.rows[0][1].text, "-12,3 W");
    }

    // The hubs are still in the data, yet the power report is refused without system power. The
    // system snapshot below accepts the same gap and leaves both power tables empty.
    data.system_power.reset();
    auto e =
        html::build_view(request(ReportKind::PowerReport, ExportFormat::Html, false, Locale::De), data, test_key());
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().detail(), "keine Energiedaten gelesen");
    // Only the traffic rows are cleared, but the top talker table is empty too: without rows the
    // whole traffic part is left out. The traffic report itself refuses the same data.
    data.traffic_rows.clear();
    auto snap =
        html::build_view(request(ReportKind::SystemSnapshot, ExportFormat::Html, false, Locale::De), data, test_key());
    ASSERT_TRUE(snap.has_value());
    EXPECT_TRUE(snap->system_power_table.rows.empty());
    EXPECT_TRUE(snap->hub_table.rows.empty());
    EXPECT_TRUE(snap->traffic_table.rows.empty());
    EXPECT_TRUE(snap->top_talker_table.rows.empty());
    EXPECT_TRUE(snap->tree.has_value());
    e = html::build_view(request(ReportKind::TrafficReport, ExportFormat::Html, false, Locale::De), data, test_key());
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().detail(), "keine Verkehrsdaten erfasst");
}

TEST(HtmlView, TrafficEventsFindings) {
    LanguageScope en(UiLanguage::English);
    auto data = full_data();
    auto v =
        html::build_view(request(ReportKind::TrafficReport, ExportFormat::Html, false, Locale::En), data, test_key());
    ASSERT_TRUE(v.has_value());
    const auto& disk = v->traffic_table.rows[0];
    EXPECT_EQ(disk[3].text, "1.2 GB");
    EXPECT_EQ(disk[5].text, "5.1 MB/s");
    // A rate needs a finished measurement window. Until there is one, the cell is missing with
    // this reason and does not show a zero.
    EXPECT_EQ(v->traffic_table.rows[1][5].title, "not available: no completed measurement window yet");
    // Top talker values carry no quality, so this cell has an empty mark.
    EXPECT_EQ(v->top_talker_table.rows[0][2].marker, "");

    // 25 000 events, all of them counted: the first 10 000 and the notice.
    auto many = data;
    std::vector<ev::DeviceEvent> list(25'000, data.events[0]);
    many.events = list;
    many.events_total = 25'000;
    v = html::build_view(request(ReportKind::EventLog, ExportFormat::Html, false, Locale::En), many, test_key());
    ASSERT_TRUE(v.has_value());
    // The table is cut at 10,000 rows to keep the page usable, and the notice names both the rows
    // shown and the total.
    EXPECT_EQ(v->event_table.rows.size(), 10'000U);
    EXPECT_EQ(v->event_notice, "This report shows 10000 of 25000 events. The full log is available as CSV or JSON.");
    many.events.resize(40);
    // The notice depends on rows shown against the total, not on the cap. 40 of 40 gives none,
    // while 40 of 100 further down gives one although the cap is far away.
    many.events_total = 40;
    v = html::build_view(request(ReportKind::EventLog, ExportFormat::Html, false, Locale::En), many, test_key());
    EXPECT_FALSE(v->event_notice.has_value());
    many.events_total = 100;
    v = html::build_view(request(ReportKind::EventLog, ExportFormat::Html, false, Locale::En), many, test_key());
    EXPECT_EQ(v->event_notice, "This report shows 40 of 100 events. The full log is available as CSV or JSON.");
    EXPECT_EQ(v->event_table.rows[0][3].text, "1.2");
    EXPECT_EQ(v->event_table.caption, "Events of this session (ring buffer) · Times in the selected time zone.");

    v = html::build_view(request(ReportKind::DiagnosticsReport, ExportFormat::Html, false, Locale::En), data,
                         test_key());
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(v->finding_table.rows.size(), 2U);
    // A finding without a device concerns the system or a hub. That is a real answer, so the cell
    // is not flagged as missing.
    EXPECT_EQ(v->finding_table.rows[0][3].text, "System or hub");
    EXPECT_FALSE(v->finding_table.rows[0][3].missing);
    EXPECT_EQ(v->finding_table.rows[1][3].text, std::string(kDiskId));
    ASSERT_EQ(v->evidence_sections.size(), 2U);
    EXPECT_EQ(v->evidence_sections[0].title, "D-007 — diag.rec.d007");
    EXPECT_EQ(v->evidence_sections[0].table.rows[0][1].text, "derived");
    EXPECT_EQ(v->evidence_sections[0].table.rows[0][1].marker, "³");
    // A finding without evidence keeps its section, so sections and findings stay matched by
    // index. The table's own text for the empty case then takes the place of the rows.
    EXPECT_TRUE(v->evidence_sections[1].table.rows.empty());
    EXPECT_EQ(v->evidence_sections[1].table.empty, "No evidence — that would be an error in the rule set.");
}

}  // namespace html_view_test_cases
}  // namespace
