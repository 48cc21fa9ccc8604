/*
 * Turns one export request and its report data into a ReportView: metadata, tables of text cells,
 * a tree drawing and optional hex dumps. build_view drives it: it takes the data through the
 * masking step, lays out the tables with their captions and columns, then lets the filler
 * functions for the requested report kind append rows. A filler that lacks its input returns an
 * ExportError, which build_view passes on unless the report can do without that part. Values reach
 * the tables as cells carrying a superscript sign for their data quality, and a value that cannot
 * be determined becomes a dash with a reason, not a zero. User-facing text is picked in German or
 * English at the moment it is built, so a finished view stays in the language it was made in.
 */
#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "kalvera_export/csv_report.hpp"
#include "kalvera_export/files.hpp"
#include "kalvera_export/html_report.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/json/enum_words.hpp"

namespace kalvera_export::html {

namespace pj = kalvera_platform::json;
namespace q = kalvera_platform::quality;
namespace topo = kalvera_platform::types::topology;
using kalvera_core::flatten::FlatDevice;
using kalvera_i18n::pick;

namespace {

// Written as UTF-8 bytes; missing_value shows it in place of a value.
constexpr std::string_view kDash = "\xE2\x80\x94";  // "—"

// Four digits, padded and without a prefix, so 0x0210 reads "0210"; hex2 further down does add
// "0x".
std::string hex4(std::uint16_t value) { return fmt::format("{:04X}", value); }
std::string vid_pid(std::uint16_t vid, std::uint16_t pid) { return fmt::format("{:04X}:{:04X}", vid, pid); }

// Gives the enumerator's own name as an owned string. Where quality and source words are wanted,
// the code calls json_word instead, so the two are not interchangeable.
template <pj::WordEnum E>
std::string name_of(E value) {
    return std::string(pj::enumerator_name(value));
}

// The word is chosen on each call, so it follows the language in force at that moment.
std::string yes_no(bool value) { return std::string(value ? pick("ja", "yes") : pick("nein", "no")); }

// An absent key gives an empty string, not a missing cell. A caller that wants the dash has to
// test the key first, as fill_findings does.
std::string port_chain(const std::optional<kalvera_platform::types::identity::PortKey>& key) {
    return key ? key->port_chain_dotted() : std::string();
}

Column col(std::string_view label, bool numeric = false) { return Column{std::string(label), numeric}; }

}  // namespace

// ---- cells --------------------------------------------------------------------

Cell Cell::count(std::uint64_t value) { return Cell{fmt::format("{}", value), std::nullopt, {}, true, false}; }

// The reason goes into the tooltip text, after the general phrase and a colon; without a reason
// the phrase stands alone. The visible text is the same dash in both cases.
Cell Cell::missing_value(std::optional<std::string_view> reason) {
    std::string title = reason ? fmt::format("{}: {}", pick("nicht ermittelbar", "not available"), *reason)
                               : std::string(pick("nicht ermittelbar", "not available"));
    // The third field holds the same bytes that mark returns for Unavailable. They are repeated
    // here, so a change to that sign has to be made in both places or the legend no longer
    // explains the cell. The last flag is what tells this cell from an ordinary one; count leaves
    // it false.
    return Cell{std::string(kDash), std::move(title), "\xE2\x81\xB5", false, true};
}

// The returned views point at string literals, which live as long as the program, so cells and
// legend entries may hold them without copying.
std::string_view mark(q::DataQuality quality) noexcept {
    switch (quality) {
        case q::DataQuality::Measured:
            return "\xC2\xB9";  // ¹
        case q::DataQuality::Reported:
            return "\xC2\xB2";  // ²
        case q::DataQuality::Derived:
            return "\xC2\xB3";  // ³
        case q::DataQuality::Estimated:
            return "\xE2\x81\xB4";  // ⁴
        // Leaves the switch for the shared return below, which also catches a value outside the
        // enumeration. Such a value is therefore shown as unavailable and not as something better.
        case q::DataQuality::Unavailable:
            break;
    }
    return "\xE2\x81\xB5";  // ⁵
}

// Joins the parts with a middle dot, in the form "quality · Source: source · note". The quality
// and source words come from json_word, while the label between them follows the language.
std::string describe_parts(q::DataQuality quality, q::DataSource source, const std::optional<std::string>& note) {
    std::string out =
        fmt::format("{} \xC2\xB7 {}: {}", pj::json_word(quality), pick("Quelle", "Source"), pj::json_word(source));
    // The test is for presence only: a note that is present but empty still adds the separator.
    if (note) {
        out += " \xC2\xB7 ";
        out += *note;
    }
    return out;
}

// Shows the negotiated speed, and adds the possible one in brackets only when it is known and
// differs. With names A for the current and B for the possible speed the text is "A (possible: B)"
// plus a tooltip; with equal or unknown capability it is just "A". Both forms are marked as
// reported, because neither figure is measured.
Cell speed_cell(const FlatDevice& device) {
    const auto& d = device.device;
    using kalvera_platform::types::device::Speed;
    if (d.capable_speed != Speed::Unknown && d.capable_speed != d.speed) {
        return Cell::marked(fmt::format("{} ({}: {})", pj::enumerator_name(d.speed), pick("möglich", "possible"),
                                        pj::enumerator_name(d.capable_speed)),
                            mark(q::DataQuality::Reported), false,
                            std::string(pick("Die ausgehandelte Geschwindigkeit liegt unter der möglichen.",
                                             "The negotiated speed is below the possible speed.")));
    }
    return Cell::marked(name_of(d.speed), mark(q::DataQuality::Reported), false);
}

// Separates three states: no code at all, code zero and any other code. An absent code must not be
// folded into zero, since that would show a device nobody has asked about as being in order.
Cell problem_cell(std::optional<std::uint32_t> problem_code) {
    if (!problem_code) {
        // The reason differs by platform: on macOS the code does not exist as a concept, elsewhere
        // its absence means that the device has no devnode.
        return Cell::missing_value(mac_wording() ? pick("von macOS nicht geführt", "not tracked by macOS")
                                                 : pick("kein Devnode — das Gerät ist nur bekannt, nicht da",
                                                        "no devnode — the device is known but not present"));
    }
    if (*problem_code == 0)
        return Cell::marked(std::string(pick("in Ordnung", "OK")), mark(q::DataQuality::Reported), false);
    // The number is shown undecoded, for example "Code 28"; the tooltip says which numbering it
    // belongs to.
    return Cell::marked(fmt::format("Code {}", *problem_code), mark(q::DataQuality::Reported), false,
                        std::string(pick("CM_PROB-Code des Geräte-Managers", "CM_PROB code from Device Manager")));
}

// Uses decimal units, so 1 kB is 1000 bytes and not 1024. Below 1000 the exact integer is shown,
// 999 giving "999 B"; from there on one decimal is kept, so 1500 is divided to 1.5 and labelled
// kB. Only the scaled figures go through the locale.
std::string bytes(std::uint64_t count, Locale locale) {
    if (count < 1000) return fmt::format("{} B", count);
    const double value = static_cast<double>(count);
    // The unit is picked from the exact integer count, before any rounding takes place. GB is the
    // largest unit, so a count of 2,500,000,000,000 is given as 2500 GB with one decimal.
    if (count < 1'000'000) return csv_out::decimal(value / 1e3, 1, locale) + " kB";
    if (count < 1'000'000'000) return csv_out::decimal(value / 1e6, 1, locale) + " MB";
    return csv_out::decimal(value / 1e9, 1, locale) + " GB";
}

// The signs come from mark, the same function the cells use, so legend and tables cannot drift
// apart for those cells. The entries follow the order of the signs, one to five. Only the first
// explanation depends on the platform.
std::vector<LegendEntry> legend() {
    const bool mac = mac_wording();
    return {
        {mark(q::DataQuality::Measured), pick("gemessen", "measured"),
         mac ? pick("Von einem Messwerk in der Strecke gemessen. Auf macOS gibt es das nur systemweit über die "
                    "Batterieanzeige, nie je Port.",
                    "Measured by a metering element in the path. On macOS this exists only system-wide through the "
                    "battery gauge, never per port.")
             : pick("Von einem Messwerk in der Strecke gemessen. Auf Windows gibt es das nur systemweit über die "
                    "Batterieanzeige, nie je Port.",
                    "Measured by a metering element in the path. On Windows this exists only system-wide through "
                    "the battery gauge, never per port.")},
        {mark(q::DataQuality::Reported), pick("gemeldet", "reported"),
         pick("Von Hardware, Firmware oder Betriebssystem berichtet, ohne eigene Messung.",
              "Reported by hardware, firmware or the operating system, without a measurement of our own.")},
        {mark(q::DataQuality::Derived), pick("abgeleitet", "derived"),
         pick("Eindeutig aus Deskriptoren oder Flags gerechnet — ohne Annahmen.",
              "Calculated unambiguously from descriptors or flags — without assumptions.")},
        {mark(q::DataQuality::Estimated), pick("geschätzt", "estimated"),
         pick("Mit Annahmen gerechnet. Die Annahme steht im Tooltip der Zelle.",
              "Calculated with assumptions. The assumption is given in the tooltip of the cell.")},
        {mark(q::DataQuality::Unavailable), pick("nicht ermittelbar", "not available"),
         pick("Es gibt keine Quelle dafür. Die Zelle zeigt einen Gedankenstrich, nie eine Null.",
              "There is no source for it. The cell shows a dash, never a zero.")},
    };
}

// ---- topology drawing ----------------------------------------------------------

namespace {

// Vertical distance between two rows of the drawing. place uses it for positions and draw_tree for
// the total height, so both follow a change made here.
constexpr std::int32_t kRowPitch = 44;
// Horizontal shift for each level of depth, likewise shared between place and the total width.
constexpr std::int32_t kIndent = 36;

// Computes every coordinate from depth and row alone. Depth 1 and row 2 give x 36 + 8 = 44, y 88 +
// 8 = 96, text at x 52, the label at y 110 and the second line at y 122. The box size is not set
// here: the node keeps its default height, which walk_hub reads to place the edges.
TreeNode place(std::string label, std::string sub, std::int32_t depth, std::int32_t row) {
    TreeNode n;
    n.label = std::move(label);
    n.sub = std::move(sub);
    n.x = kIndent * depth + 8;
    n.y = kRowPitch * row + 8;
    n.text_x = kIndent * depth + 16;
    n.label_y = kRowPitch * row + 22;
    n.sub_y = kRowPitch * row + 34;
    return n;
}

}  // namespace

// Walks one hub depth first, adding a node and an edge for each connected device. The parent is
// passed as an index into nodes, because the vector grows during the walk and a pointer or
// reference would be left dangling. The index must be that of an existing node. row, nodes and
// edges are shared by the whole recursion, so every device gets a row of its own across all hubs
// and controllers.
void walk_hub(const topo::UsbHub& hub, std::int32_t depth, std::size_t parent, std::vector<TreeNode>& nodes,
              std::vector<std::string>& edges, std::int32_t& row, std::int32_t& deepest, bool mask) {
    // Recorded before the ports are looked at, so a hub with nothing attached still counts towards
    // the width of the drawing.
    deepest = std::max(deepest, depth);
    // Sorts pointers, since the snapshot is const and must keep its own order. The stable sort
    // leaves ports with equal numbers in the order they were given. The pointers stay valid
    // because hub.ports does not change during the walk.
    std::vector<const topo::UsbPort*> ports;
    ports.reserve(hub.ports.size());
    for (const auto& p : hub.ports) ports.push_back(&p);
    std::stable_sort(ports.begin(), ports.end(), [](const auto* a, const auto* b) { return a->number < b->number; });

    for (const auto* p : ports) {
        // An empty port takes neither a row nor an edge, so the numbers in the drawing may have
        // gaps.
        if (!p->device) continue;
        const auto& d = *p->device;
        // Falls back from product_name to product and then to the VID:PID pair, so there is a
        // label even for a device that supplies no name. Only absence triggers the fallback; a
        // present but empty string is used as it is.
        std::string label = d.product_name ? *d.product_name : d.product ? *d.product : vid_pid(d.vid, d.pid);
        // The serial is masked right here, where it becomes text. A missing serial is stated in
        // words, since this line is plain text and has no cell to carry a dash.
        std::string serial = d.serial_number ? (mask ? masking::mask_serial(*d.serial_number) : *d.serial_number)
                                             : std::string(pick("ohne Seriennummer", "no serial number"));
        std::string sub =
            fmt::format("Port {} \xC2\xB7 {} \xC2\xB7 {}", p->number, pj::enumerator_name(d.speed), serial);
        nodes.push_back(place(std::move(label), std::move(sub), depth, row));
        // Advances together with nodes, so row is always the number of nodes placed so far and the
        // next free row.
        ++row;
        const std::size_t child = nodes.size() - 1;
        // These references are taken only after the push_back, which may have moved the vector's
        // storage. They must not be used after the recursive call below, which can move it again.
        const TreeNode& P = nodes[parent];
        const TreeNode& C = nodes[child];
        const std::int32_t px = P.x + 12;
        const std::int32_t py = P.y + P.height;
        const std::int32_t cy = C.y + C.height / 2;
        // Draws a path with one bend: from the parent's lower edge straight down to the child's
        // middle, then right to its left edge. For a root in row 0 and its first device in row 1
        // the vertical part lies at x 8 + 12 = 20 and the line ends at x 44.
        edges.push_back(fmt::format("M {} {} L {} {} L {} {}", px, py, px, cy, C.x, cy));
        // Descending before the next port is handled puts a hub's devices directly below the hub.
        // The index child remains correct, because nodes are only appended.
        if (d.child_hub) walk_hub(*d.child_hub, depth + 1, child, nodes, edges, row, deepest, mask);
    }
}

// Puts all controllers into one drawing, one below the other. Each is a root at depth 0, and its
// root hub starts at depth 1. Controllers appear in snapshot order; only the ports beneath them
// are sorted.
Tree draw_tree(const topo::BusSnapshot& snapshot, bool mask) {
    Tree tree;
    std::int32_t row = 0;
    std::int32_t deepest = 0;
    for (const auto& controller : snapshot.controllers) {
        // The second line shows the controller's service and the highest port number of its root
        // hub, not the number of occupied ports.
        tree.nodes.push_back(place(controller.name,
                                   fmt::format("{} \xC2\xB7 {} {}", controller.service,
                                               controller.root_hub.highest_port_number, pick("Ports", "ports")),
                                   0, row));
        ++row;
        // row and deepest are passed by reference and not reset between controllers, so the next
        // controller begins below the last device of this one. The parent index is the controller
        // node just appended.
        walk_hub(controller.root_hub, 1, tree.nodes.size() - 1, tree.nodes, tree.edges, row, deepest, mask);
    }
    // Both sizes grow with what was drawn: a deepest level of 2 gives a width of 72 + 206 = 278,
    // and five rows give a height of 220 + 16 = 236. With no controllers at all the row count is
    // raised to 1, so the drawing keeps a height of 60.
    tree.width = kIndent * deepest + 206;
    tree.height = kRowPitch * std::max(row, 1) + 16;
    return tree;
}

// ---- device detail -------------------------------------------------------------

Table pair_table(std::vector<std::pair<std::string, Cell>> pairs) {
    // Builds a two-column table of label and value. An empty list is allowed and leaves a table
    // without rows, for which the last argument supplies the text.
    Table t = Table::make({}, {col(pick("Feld", "Field")), col(pick("Wert", "Value"))},
                          std::string(pick("Keine Angaben.", "No data.")));
    t.rows.reserve(pairs.size());
    // The list was taken by value, so its strings and cells can be moved out; the pairs are spent
    // afterwards.
    for (auto& pair : pairs) t.rows.push_back({Cell::plain(std::move(pair.first)), std::move(pair.second)});
    return t;
}

// Writes 16 bytes to a line: the offset in hex, the byte values and the same bytes as text. Empty
// input gives a sentence instead of an empty block, so the reader can tell that nothing was read.
std::string hexdump(const std::vector<std::uint8_t>& raw) {
    if (raw.empty()) return std::string(pick("keine Rohdaten gelesen", "no raw data read"));
    std::string out;
    // Only an estimate to save reallocations; a full line takes 72 characters for 16 bytes, and
    // the string grows when it needs to.
    out.reserve(raw.size() * 4 + 16);
    for (std::size_t start = 0; start < raw.size(); start += 16) {
        const std::size_t end = std::min(raw.size(), start + 16);
        out += fmt::format("{:04X}  ", start);
        for (std::size_t i = start; i < end; ++i) out += fmt::format("{:02X} ", raw[i]);
        // Fills a short last line with three spaces for each absent byte, so the text column stays
        // aligned. With 18 bytes the second line holds 2 and gets 14 * 3 = 42 spaces. A full line
        // gets none.
        out.append((16 - (end - start)) * 3, ' ');
        out += ' ';
        for (std::size_t i = start; i < end; ++i) {
            const auto b = raw[i];
            // Only visible ASCII is copied. The range starts at 0x21, so a space is shown as a dot
            // too, as are control bytes and everything above 0x7E.
            out += (b >= 0x21 && b <= 0x7E) ? static_cast<char>(b) : '.';
        }
        out += '\n';
    }
    return out;
}

namespace {

// For fields where absence needs no explanation of its own; the dash then carries the general
// phrase only.
Cell optional_plain(const std::optional<std::string>& value) {
    return value ? Cell::plain(*value) : Cell::missing_value();
}

// Marked as reported because descriptor fields are the device's own statement about itself.
Cell descriptor_value(std::string text) { return Cell::marked(std::move(text), mark(q::DataQuality::Reported), true); }
std::string hex2(std::uint8_t value) { return fmt::format("0x{:02X}", value); }

}  // namespace

// Fills the report on a single device, as a series of sections in reading order. All three
// failures are detected before the view is touched: no snapshot, no device in the scope, or a
// device that is not in the snapshot. It expects the data as build_view passes it on, after the
// masking step, and the same key that was used there.
std::expected<void, ExportError> fill_detail(ReportView& view, const ExportRequest& request, const ReportData& data,
                                             const masking::IdKey& key) {
    if (!data.snapshot) return std::unexpected(ExportError::missing_data(missing::no_snapshot()));
    const auto* scope = request.scope.device();
    if (scope == nullptr) return std::unexpected(ExportError::missing_data(missing::no_device()));
    const bool mask = request.options.mask_serials;
    // The scope names the device by its plain id. With masking on, that id is put through the key
    // first, so that it can equal a stable_id in the masked snapshot. A different key here would
    // make the lookup fail for every device.
    const std::string wanted = mask ? key.keyed_id(scope->device_id) : scope->device_id;

    auto rows = kalvera_core::flatten::flatten_devices(*data.snapshot);
    auto it = std::find_if(rows.begin(), rows.end(), [&](const FlatDevice& r) { return r.device.stable_id == wanted; });
    if (it == rows.end()) return std::unexpected(ExportError::device_not_in_snapshot(scope->device_id));
    // Moves the match out of the list, so row no longer depends on it. d refers into row, which
    // has to live until the end of the function.
    const FlatDevice row = std::move(*it);
    const auto& d = row.device;

    view.meta.subtitle = row.display_name;

    std::optional<std::string> serial = d.serial_number;
    // Works on a copy; an absent serial stays absent and ends up as a dash instead of a masked
    // empty string.
    if (serial && mask) serial = masking::mask_serial(*serial);
    std::vector<std::pair<std::string, Cell>> identity;
    identity.emplace_back(pick("Anzeigename", "Display name"), Cell::plain(row.display_name));
    identity.emplace_back(pick("Hersteller", "Vendor"), optional_plain(row.vendor_name));
    identity.emplace_back("VID:PID", Cell::plain(vid_pid(d.vid, d.pid)));
    identity.emplace_back(pick("Seriennummer", "Serial number"), optional_plain(serial));
    identity.emplace_back(pick("Stabile Kennung", "Stable ID"), Cell::plain(d.stable_id));
    identity.emplace_back(pick("Konfidenz der Kennung", "ID confidence"), Cell::plain(name_of(d.identity_confidence)));
    // mask_instance_id is handed the flag and decides for itself, unlike mask_serial, which is
    // called only when masking is wanted.
    identity.emplace_back("Instance-ID", d.instance_id ? Cell::plain(masking::mask_instance_id(*d.instance_id, mask))
                                                       : Cell::missing_value());
    view.detail_sections.push_back({std::string(pick("Identität", "Identity")), pair_table(std::move(identity))});

    std::vector<std::pair<std::string, Cell>> port;
    port.emplace_back("Controller", Cell::plain(row.controller_name));
    port.emplace_back("Port", Cell::plain(row.port_path()));
    port.emplace_back(pick("Tiefe im Baum", "Depth in tree"), Cell::count(row.depth));
    port.emplace_back(pick("Hub-Art", "Hub type"), Cell::plain(name_of(row.hub_kind)));
    // Three states: yes, no, and no information from the system. The last must stay distinct from
    // "no", so it gets a dash with a reason naming the platform.
    port.emplace_back(pick("Typ-C-Stecker", "Type-C connector"),
                      row.is_type_c
                          ? Cell::plain(yes_no(*row.is_type_c))
                          : Cell::missing_value(mac_wording() ? pick("macOS gibt die Auskunft nicht",
                                                                     "macOS does not provide this information")
                                                              : pick("Windows gibt die Auskunft nicht",
                                                                     "Windows does not provide this information")));
    port.emplace_back(pick("Geschwindigkeit", "Speed"), speed_cell(row));
    port.emplace_back(pick("Geräteadresse", "Device address"), Cell::count(d.device_address));
    port.emplace_back(pick("Zustand", "State"), problem_cell(d.problem_code));
    view.detail_sections.push_back({std::string(pick("Anschluss", "Port")), pair_table(std::move(port))});

    // Wraps yes_no so that it can be handed to Cell::qualified as a formatter. The formatter
    // supplies only the text.
    const auto yes_no_q = [](bool v) { return yes_no(v); };
    std::vector<std::pair<std::string, Cell>> power;
    power.emplace_back(
        pick("Deklarierte Aufnahme", "Declared draw"),
        Cell::qualified(d.power.declared_max_ma, [](std::uint32_t v) { return fmt::format("{} mA", v); }));
    power.emplace_back(pick("Buspeisung", "Bus powered"), Cell::qualified(d.power.is_bus_powered, yes_no_q));
    power.emplace_back(pick("Eigenversorgung", "Self powered"), Cell::qualified(d.power.is_self_powered, yes_no_q));
    // The generic parameter lets the enum type be deduced from d_state, and name_of then checks
    // that it is an enum with known names.
    power.emplace_back(pick("Energiezustand", "Power state"),
                       Cell::qualified(d.power.d_state, [](auto v) { return name_of(v); }));
    view.detail_sections.push_back({std::string(pick("Energie", "Power")), pair_table(std::move(power))});

    const auto& desc = d.descriptor;
    Table dt = Table::make(std::string(pick("Werte des Gerätedeskriptors, wie das Gerät sie meldet.",
                                            "Values of the device descriptor as the device reports them.")),
                           {col(pick("Feld", "Field")), col(pick("Wert", "Value"))},
                           std::string(pick("Kein Deskriptor gelesen.", "No descriptor read.")));
    // Captures dt by reference, so all calls have to come before dt is moved into the view.
    const auto add = [&dt](std::string_view label, std::string value) {
        dt.rows.push_back({Cell::plain(std::string(label)), descriptor_value(std::move(value))});
    };
    // The two bcd fields are printed as four bare hex digits, which read directly as a version:
    // 0x0210 becomes "0210", that is 2.10. Class codes get the "0x" prefix, sizes and counts are
    // decimal.
    add("bcdUSB", hex4(desc.bcd_usb));
    add("bDeviceClass", hex2(desc.b_device_class));
    add("bDeviceSubClass", hex2(desc.b_device_sub_class));
    add("bDeviceProtocol", hex2(desc.b_device_protocol));
    add("bMaxPacketSize0", fmt::format("{}", desc.b_max_packet_size0));
    add("bcdDevice", hex4(desc.bcd_device));
    add("bNumConfigurations", fmt::format("{}", desc.b_num_configurations));
    view.detail_sections.push_back({std::string(pick("Gerätedeskriptor", "Device descriptor")), std::move(dt)});

    Table ct = Table::make(
        std::string(pick("Die Konfigurationen und ihre Schnittstellen.", "The configurations and their interfaces.")),
        {col(pick("Konfiguration", "Configuration")), col(pick("Schnittstellen", "Interfaces"), true),
         col("bMaxPower (mA)", true)},
        std::string(pick("Kein Konfigurationsdeskriptor gelesen — ohne ihn fehlt die Stromangabe.",
                         "No configuration descriptor read — without it the current figure is missing.")));
    // One row for each configuration. If there are none, the table stays empty and its closing
    // text explains why the current figure is absent.
    for (const auto& c : d.configurations) {
        // The unit is left out because the column heading already names mA.
        ct.rows.push_back({Cell::plain(fmt::format("#{}", c.b_configuration_value)), Cell::count(c.interfaces.size()),
                           Cell::qualified(c.max_power_ma, [](std::uint32_t v) { return fmt::format("{}", v); })});
    }
    view.detail_sections.push_back({std::string(pick("Konfigurationen", "Configurations")), std::move(ct)});

    // The dumps are added only on request, the device descriptor first and then one block for each
    // configuration. A descriptor without raw bytes still gets its block, holding the sentence
    // from hexdump.
    if (request.options.include_raw_descriptors) {
        view.raw_blocks.push_back({std::string(pick("Gerätedeskriptor", "Device descriptor")), hexdump(desc.raw)});
        for (const auto& c : d.configurations) {
            view.raw_blocks.push_back(
                {fmt::format("{} #{}", pick("Konfiguration", "Configuration"), c.b_configuration_value),
                 hexdump(c.raw)});
        }
    }
    return {};
}

// ---- fillers -------------------------------------------------------------------

std::vector<Cell> device_row(const FlatDevice& row, bool mask) {
    // The nine cells must stand in the order of the nine device_table columns set up in
    // make_tables. Nothing here checks this, so a column added or moved there has to be matched
    // here.
    const auto& d = row.device;
    std::vector<Cell> cells;
    cells.reserve(9);
    cells.push_back(Cell::plain(row.display_name));
    // A missing vendor or serial number states its own reason, so the two dashes in a row can be
    // told apart by their tooltips.
    cells.push_back(row.vendor_name ? Cell::plain(*row.vendor_name)
                                    : Cell::missing_value(pick("kein Herstellername bekannt", "no vendor name known")));
    cells.push_back(Cell::plain(vid_pid(d.vid, d.pid)));
    cells.push_back(d.serial_number ? Cell::plain(mask ? masking::mask_serial(*d.serial_number) : *d.serial_number)
                                    : Cell::missing_value(
                                          pick("Gerät meldet keine Seriennummer", "device reports no serial number")));
    cells.push_back(Cell::plain(name_of(row.category)));
    cells.push_back(speed_cell(row));
    cells.push_back(Cell::plain(row.port_path()));
    // Bare number, as the heading carries the unit; the power section in fill_detail prints the
    // same value with "mA".
    cells.push_back(Cell::qualified(d.power.declared_max_ma, [](std::uint32_t v) { return fmt::format("{}", v); }));
    cells.push_back(problem_cell(d.problem_code));
    return cells;
}

// Fails only if there is no snapshot. A snapshot without devices is a valid result: the count is
// zero and the table shows its empty text.
std::expected<void, ExportError> fill_devices(ReportView& view, bool mask, const ReportData& data) {
    if (!data.snapshot) return std::unexpected(ExportError::missing_data(missing::no_snapshot()));
    const auto rows = kalvera_core::flatten::flatten_devices(*data.snapshot);
    // device_count is set here alone in this code, so report kinds that skip this function keep
    // the view's initial value.
    view.device_count = rows.size();
    view.device_table.rows.reserve(rows.size());
    for (const auto& row : rows) view.device_table.rows.push_back(device_row(row, mask));
    return {};
}

// Fills the system values and then the hub budgets. Without system power data it returns before
// either, so hub entries are not shown on their own. Rows are appended to the existing tables,
// which make_tables must have assigned beforehand.
std::expected<void, ExportError> fill_power(ReportView& view, const ExportRequest& request, const ReportData& data) {
    if (!data.system_power) return std::unexpected(ExportError::missing_data(missing::no_power()));
    const auto& p = *data.system_power;
    const Locale locale = request.options.locale;
    auto& rows = view.system_power_table.rows;
    const auto add = [&rows](std::string_view label, Cell value) {
        rows.push_back({Cell::plain(std::string(label)), std::move(value)});
    };
    // The value is a signed number of milliwatts, scaled to watts with one decimal: -12500 becomes
    // -12.5. The minus sign is kept, which is why this value is read as signed and the voltage is
    // not.
    add(pick("Lade-/Entladeleistung", "Charge/discharge power"),
        Cell::qualified(p.charge_rate_mw, [locale](std::int32_t v) {
            return csv_out::decimal(static_cast<double>(v) / 1000.0, 1, locale) + " W";
        }));
    // Two decimals here, so 11400 mV is shown as 11.40 V, with the decimal sign of the locale.
    add(pick("Batteriespannung", "Battery voltage"), Cell::qualified(p.battery_voltage_mv, [locale](std::uint32_t v) {
            return csv_out::decimal(static_cast<double>(v) / 1000.0, 2, locale) + " V";
        }));
    // fmt prints an unsigned 8-bit value as a number, not as a character, so no conversion is
    // needed.
    add(pick("Ladestand", "Charge level"),
        Cell::qualified(p.battery_percent, [](std::uint8_t v) { return fmt::format("{} %", v); }));
    add(pick("Batteriezustand", "Battery state"), Cell::qualified(p.battery_status, [](auto v) { return name_of(v); }));
    add(pick("Netzteil", "Power adapter"), Cell::qualified(p.ac_online, [](bool v) {
            return std::string(v ? pick("verbunden", "connected") : pick("getrennt", "disconnected"));
        }));
    add(pick("Ladebewertung des Systems", "System charging assessment"),
        Cell::qualified(p.power_supply_status, [](auto v) { return name_of(v); }));
    // An extra row that appears only when there is no battery. The battery rows above are written
    // in either case, and this one explains their state.
    if (!p.battery_present) {
        add(pick("Akku", "Battery"), Cell::marked(std::string(pick("nicht vorhanden — die Batteriefelder bleiben leer",
                                                                   "not present — the battery fields stay empty")),
                                                  mark(q::DataQuality::Reported), false));
    }

    // Generic, so that it serves values of different integer types.
    const auto decimal_int = [](auto v) { return fmt::format("{}", v); };
    for (const auto& hub : data.hubs) {
        std::vector<Cell> cells;
        cells.reserve(8);
        cells.push_back(Cell::plain(hub.hub));
        cells.push_back(Cell::qualified(hub.hub_type, [](auto v) { return name_of(v); }));
        cells.push_back(Cell::qualified(hub.highest_port_number, decimal_int));
        // Both branches must add exactly five cells. Together with the three before them they make
        // up the eight columns of hub_table, and a shorter row would shift or lose columns.
        if (hub.budget) {
            const auto& b = *hub.budget;
            cells.push_back(Cell::qualified(b.total_budget_ma, decimal_int));
            cells.push_back(Cell::qualified(b.declared_load_ma, decimal_int));
            cells.push_back(Cell::qualified(b.utilization_pct, [locale](float v) {
                return csv_out::decimal(static_cast<double>(v), 1, locale) + " %";
            }));
            // A plain count without a quality sign, since it is a tally from the budget
            // calculation.
            cells.push_back(Cell::count(b.unknown_consumers));
            std::string signals;
            for (std::size_t i = 0; i < b.hard_signals.size(); ++i) {
                // Puts the separator before every entry but the first, so none is left at the end.
                if (i) signals += ", ";
                signals += pj::enumerator_name(b.hard_signals[i]);
            }
            // With a budget at hand an empty list is a finding in itself and is spelled out as
            // "none". The dash is kept for hubs that have no budget at all.
            if (signals.empty()) signals = pick("keine", "none");
            cells.push_back(Cell::marked(std::move(signals), mark(q::DataQuality::Reported), false));
        } else {
            const auto reason = pick("keine Budgetrechnung für diesen Hub", "no budget calculation for this hub");
            // The three budget figures carry the specific reason; the two cells after them get
            // only the general phrase.
            for (int i = 0; i < 3; ++i) cells.push_back(Cell::missing_value(reason));
            cells.push_back(Cell::missing_value());
            cells.push_back(Cell::missing_value());
        }
        view.hub_table.rows.push_back(std::move(cells));
    }
    return {};
}

// Traffic rows are required: without them the function returns before the top talkers are looked
// at, even if there are some.
std::expected<void, ExportError> fill_traffic(ReportView& view, const ExportRequest& request, const ReportData& data) {
    if (data.traffic_rows.empty()) return std::unexpected(ExportError::missing_data(missing::no_traffic()));
    const Locale locale = request.options.locale;
    const auto measured = mark(q::DataQuality::Measured);
    for (const auto& r : data.traffic_rows) {
        std::vector<Cell> cells;
        cells.reserve(7);
        cells.push_back(Cell::plain(r.display_name));
        cells.push_back(Cell::plain(r.tier));
        cells.push_back(Cell::plain(r.explanation));
        // Total bytes over the session, scaled by bytes; the rate further on goes through the same
        // scaling with "/s" added.
        cells.push_back(Cell::marked(bytes(r.session_rx_bytes, locale), measured, true));
        cells.push_back(Cell::marked(bytes(r.session_tx_bytes, locale), measured, true));
        // No rate exists until a measurement window has finished. That is shown as a dash with a
        // reason, since a zero would claim that the device was idle. A rate of 1500 is shown as
        // 1.5 kB/s.
        cells.push_back(r.last_bytes_per_s ? Cell::marked(bytes(*r.last_bytes_per_s, locale) + "/s", measured, true)
                                           : Cell::missing_value(pick("noch kein abgeschlossenes Messfenster",
                                                                      "no completed measurement window yet")));
        cells.push_back(Cell::qualified(r.utilization_pct, [locale](float v) {
            return csv_out::decimal(static_cast<double>(v), 1, locale) + " %";
        }));
        view.traffic_table.rows.push_back(std::move(cells));
    }
    // The order is taken over as delivered; no ranking is done here. Only the total carries the
    // measured sign, the two directions are left without one.
    for (const auto& t : data.top_talkers) {
        view.top_talker_table.rows.push_back({
            Cell::plain(t.display_name),
            Cell::marked(bytes(t.bytes_per_s, locale) + "/s", measured, true),
            Cell::marked(bytes(t.rx_bytes_per_s, locale) + "/s", {}, true),
            Cell::marked(bytes(t.tx_bytes_per_s, locale) + "/s", {}, true),
        });
    }
    return {};
}

// Cannot fail: without events the table simply stays empty. Entries are taken from the front and
// in the given order, so it is the order of data.events that decides which ones make it into a
// capped report.
void fill_events(ReportView& view, std::int32_t offset_minutes, const ReportData& data) {
    const std::size_t n = std::min(data.events.size(), kMaxEventRows);
    view.event_table.rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& e = data.events[i];
        view.event_table.rows.push_back({
            Cell::plain(timestamp_text(e.timestamp_utc_ms, offset_minutes)),
            Cell::plain(name_of(e.kind)),
            Cell::plain(e.display_name),
            e.port_key ? Cell::plain(e.port_key->port_chain_dotted()) : Cell::missing_value(),
        });
    }
    // Compares with the total and not with the size of the list, so the notice appears both when
    // the cap cuts rows off and when the list itself was already shorter than the full log. If n
    // is 10 and the total 50, it speaks of 10 of 50 events.
    if (n < data.events_total) {
        // The format string is picked at run time, so fmt cannot check it while compiling and
        // needs fmt::runtime. Both languages must keep matching placeholders in the same order;
        // too many of them would throw when the report is built.
        view.event_notice = fmt::format(
            fmt::runtime(pick("Dieser Bericht zeigt {} von {} Ereignissen. Das vollständige Protokoll geht als CSV "
                              "oder JSON heraus.",
                              "This report shows {} of {} events. The full log is available as CSV or JSON.")),
            n, data.events_total);
    }
}

// Adds one table row and one evidence section for each finding, in the same order, so the sections
// can be read alongside the table. It has no failure case: no findings means no rows and no
// sections.
void fill_findings(ReportView& view, std::int32_t offset_minutes, const ReportData& data) {
    for (const auto& f : data.findings) {
        view.finding_table.rows.push_back({
            Cell::plain(f.rule_id),
            Cell::plain(name_of(f.severity)),
            Cell::plain(name_of(f.confidence)),
            Cell::plain(f.device_id ? *f.device_id : std::string(pick("System oder Hub", "System or hub"))),
            f.port_key ? Cell::plain(port_chain(f.port_key)) : Cell::missing_value(),
            Cell::count(f.occurrences),
            Cell::plain(timestamp_text(f.last_seen_ms, offset_minutes)),
        });
        // The evidence table is made even for a finding without evidence, which then shows the
        // text given here.
        Table t = Table::make(
            {}, {col(pick("Beleg", "Evidence")), col(pick("Qualität", "Quality")), col(pick("Quelle", "Source"))},
            std::string(pick("Keine Belege — das wäre ein Fehler im Regelwerk.",
                             "No evidence — that would be an error in the rule set.")));
        for (const auto& e : f.evidence) {
            // The quality appears as a word and also as its sign, both from the same value, which
            // ties the row to the legend.
            t.rows.push_back({Cell::plain(e.description),
                              Cell::marked(std::string(pj::json_word(e.quality)), mark(e.quality), false),
                              Cell::plain(std::string(pj::json_word(e.source)))});
        }
        // The heading joins the rule id and the recommendation key with a dash. The key is
        // inserted as it stands and is not translated here.
        view.evidence_sections.push_back(
            {fmt::format("{} \xE2\x80\x94 {}", f.rule_id, f.recommendation_key), std::move(t)});
    }
}

// ---- the view ------------------------------------------------------------------

namespace {

// Assigns each table its caption, columns and the text for the empty case. It has to run before
// any filler, because it replaces whole tables and would throw away rows already added. It runs
// for every report kind, so a table left unfilled still has something to say. The fillers depend
// on the number and order of the columns.
void make_tables(ReportView& v, EventSource source) {
    v.device_table = Table::make(
        std::string(pick("Geschwindigkeit ist die ausgehandelte, nicht die mögliche.",
                         "Speed is the negotiated one, not the possible one.")),
        {col("Name"), col(pick("Hersteller", "Vendor")), col("VID:PID"), col(pick("Seriennummer", "Serial number")),
         col(pick("Kategorie", "Category")), col(pick("Geschwindigkeit", "Speed")), col("Port"),
         col(pick("Aufnahme (mA)", "Draw (mA)"), true), col("Problem")},
        std::string(pick("Keine Geräte im Snapshot.", "No devices in the snapshot.")));
    v.system_power_table =
        Table::make(std::string(mac_wording() ? pick("Systemweite Werte. macOS misst nichts je Port.",
                                                     "System-wide values. macOS measures nothing per port.")
                                              : pick("Systemweite Werte. Windows misst nichts je Port.",
                                                     "System-wide values. Windows measures nothing per port.")),
                    {col(pick("Feld", "Field")), col(pick("Wert", "Value"))},
                    std::string(pick("Keine Energiedaten gelesen.", "No power data read.")));
    v.hub_table = Table::make(
        std::string(pick("Die Budgetrechnung beruht auf angemeldeten Maxima, nicht auf Messung.",
                         "The budget calculation is based on declared maxima, not on measurement.")),
        {col("Hub"), col(pick("Art", "Type")), col("Ports", true), col("Budget (mA)", true),
         col(pick("Deklarierte Last (mA)", "Declared load (mA)"), true), col(pick("Auslastung", "Utilization"), true),
         col(pick("Unbekannte Verbraucher", "Unknown consumers"), true), col(pick("Harte Signale", "Hard signals"))},
        std::string(pick("Keine Hub-Budgets berechnet.", "No hub budgets calculated.")));
    v.traffic_table =
        Table::make(std::string(pick("Byte-Zähler der jeweiligen Erfassungsstufe.",
                                     "Byte counters of the respective capture tier.")),
                    {col(pick("Gerät", "Device")), col(pick("Stufe", "Tier")), col(pick("Quelle", "Source")),
                     col(pick("Empfangen", "Received"), true), col(pick("Gesendet", "Sent"), true),
                     col(pick("Letzte Rate", "Last rate"), true), col(pick("Auslastung", "Utilization"), true)},
                    std::string(pick("Keine Verkehrsdaten erfasst.", "No traffic data captured.")));
    v.top_talker_table = Table::make(
        std::string(pick("Gleitender Mittelwert über die letzten Fenster.", "Moving average over the last windows.")),
        {col(pick("Gerät", "Device")), col(pick("Gesamt", "Total"), true), col(pick("Empfangen", "Received"), true),
         col(pick("Gesendet", "Sent"), true)},
        std::string(pick("Keine Spitzenreiter — ohne Messwerte gibt es keine Reihenfolge.",
                         "No top talkers — without measurements there is no ranking.")));
    // Tells the reader whether the list comes from the running session, whose ring buffer holds
    // only a limited number of events, or from storage.
    const auto source_text =
        source == EventSource::Session
            ? pick("Ereignisse dieser Sitzung (Ringpuffer)", "Events of this session (ring buffer)")
            : pick("Ereignisse aus der Datenhaltung", "Events from data storage");
    // The source text is inserted into a caption picked at run time, hence fmt::runtime; each
    // language version has exactly one placeholder.
    v.event_table =
        Table::make(fmt::format(fmt::runtime(pick("{} \xC2\xB7 Zeiten in der gewählten Zeitzone.",
                                                  "{} \xC2\xB7 Times in the selected time zone.")),
                                source_text),
                    {col(pick("Zeit", "Time")), col(pick("Art", "Type")), col(pick("Gerät", "Device")), col("Port")},
                    std::string(pick("Keine Ereignisse aufgezeichnet.", "No events recorded.")));
    v.finding_table =
        Table::make(std::string(pick("Konfidenz sagt, worauf sich ein Befund stützt — nicht, wie sicher er ist.",
                                     "Confidence says what a finding is based on — not how certain it is.")),
                    {col(pick("Regel", "Rule")), col(pick("Schweregrad", "Severity")),
                     col(pick("Konfidenz", "Confidence")), col(pick("Gerät", "Device")), col("Port"),
                     col(pick("Vorkommen", "Occurrences"), true), col(pick("Zuletzt", "Last seen"))},
                    std::string(pick("Keine offenen Befunde.", "No open findings.")));
}

}  // namespace

// Runs in a fixed order: mask, metadata, legend, empty tables, then the fillers for the requested
// kind. The result is either a complete view or an error, not a partly filled one.
std::expected<ReportView, ExportError> build_view(const ExportRequest& request, const ReportData& data,
                                                  const masking::IdKey& key) {
    const std::int32_t offset = request.options.timezone_offset_minutes;
    const bool mask = request.options.mask_serials;
    // From here on only d is used, so the fillers work on what the masking step returns and not on
    // the caller's data. d refers to what masked provides, so masked must stay in scope for the
    // whole function.
    const auto masked = masking::mask_report_data(data, mask, key);
    const ReportData& d = masked.get();

    ReportView v;
    v.meta.title = std::string(title(request.kind));
    v.meta.generated = timestamp_text(d.generated_at_ms, offset);
    v.meta.app_version = d.host.app_version;
    v.meta.channel = d.host.channel;
    v.meta.os_version = d.host.os_version;
    v.meta.serials = std::string(mask ? pick("maskiert — nur die letzten vier Zeichen stehen im Bericht",
                                             "masked — only the last four characters appear in the report")
                                      : pick("vollständig enthalten", "fully included"));
    // Marks reports made from simulated data, so they are not taken for a description of real
    // hardware.
    if (d.host.mock_backend) {
        // The picked text brings its own leading space, so the sentence below reads correctly both
        // with a fixture name and with the empty string.
        const std::string fixture =
            d.host.fixture ? fmt::format(fmt::runtime(pick(" (Fixture {})", " (fixture {})")), *d.host.fixture)
                           : std::string();
        v.meta.notice =
            fmt::format(fmt::runtime(pick(
                            "Diese Daten stammen aus dem simulierten Backend{}. Sie beschreiben keine echte Hardware.",
                            "This data comes from the simulated backend{}. It does not describe real hardware.")),
                        fixture);
    }
    v.legend = legend();
    // Placed before the switch because every filler appends to these tables.
    make_tables(v, d.event_source);

    // A default-constructed expected<void> means success. The event log and the diagnostics report
    // rely on this, as their fillers return nothing and leave step as it is.
    std::expected<void, ExportError> step;
    switch (request.kind) {
        case ReportKind::DeviceList:
            step = fill_devices(v, mask, d);
            break;
        case ReportKind::DeviceDetail:
            step = fill_detail(v, request, d, key);
            break;
        case ReportKind::Topology:
            step = fill_devices(v, mask, d);
            // The snapshot may be dereferenced only after fill_devices has succeeded, since that
            // is the function that checks for its presence.
            if (step) v.tree = draw_tree(*d.snapshot, mask);
            break;
        case ReportKind::SystemSnapshot:
            step = fill_devices(v, mask, d);
            // Devices are the one required part of this report. If they are missing, nothing else
            // is added; power and traffic are optional, so their errors are dropped and do not
            // reach step.
            if (!step) break;
            v.tree = draw_tree(*d.snapshot, mask);
            (void)fill_power(v, request, d);  // without power facts the tables show their empty texts
            (void)fill_traffic(v, request, d);
            fill_events(v, offset, d);
            fill_findings(v, offset, d);
            break;
        case ReportKind::PowerReport:
            step = fill_power(v, request, d);
            break;
        case ReportKind::TrafficReport:
            step = fill_traffic(v, request, d);
            break;
        case ReportKind::EventLog:
            fill_events(v, offset, d);
            break;
        case ReportKind::DiagnosticsReport:
            fill_findings(v, offset, d);
            break;
    }
    // On failure the view built so far is discarded, and the filler's error is handed on
    // unchanged.
    if (!step) return std::unexpected(std::move(step.error()));
    return v;
}

}  // namespace kalvera_export::html
