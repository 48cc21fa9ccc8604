#pragma once

// The HTML report: a view that resolves everything a page shows (header,
// legend, tables of cells with their footnote marks, sections, hex dumps, the
// topology drawing), and the eight page templates that arrange and escape it.
// Words follow the UI language, numbers with decimals the request's locale.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalvera_core/flatten.hpp"
#include "kalvera_export/error.hpp"
#include "kalvera_export/masking.hpp"
#include "kalvera_export/report_data.hpp"
#include "kalvera_export/request.hpp"
#include "kalvera_platform/quality.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_export::html {

// ---- view records -------------------------------------------------------------

struct TreeNode {
    std::string label;
    std::string sub;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 190;
    std::int32_t height = 34;
    std::int32_t text_x = 0;
    std::int32_t label_y = 0;
    std::int32_t sub_y = 0;
};

// The bus as boxes, one row each, indented by depth and joined by elbow lines.
struct Tree {
    std::vector<TreeNode> nodes;     // walk order, top to bottom
    std::vector<std::string> edges;  // SVG path data, one per device
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct Cell {
    std::string text;
    std::optional<std::string> title;
    std::string_view marker;  // "¹" … "⁵" or empty
    bool numeric = false;
    bool missing = false;

    [[nodiscard]] static Cell plain(std::string text) { return Cell{std::move(text), std::nullopt, {}, false, false}; }
    [[nodiscard]] static Cell marked(std::string text, std::string_view marker, bool numeric,
                                     std::optional<std::string> title = std::nullopt) {
        return Cell{std::move(text), std::move(title), marker, numeric, false};
    }
    // A count: decimal, right-aligned, no mark, no tooltip.
    [[nodiscard]] static Cell count(std::uint64_t value);
    // "—" with the mark "⁵" and "nicht ermittelbar[: reason]" as its tooltip.
    [[nodiscard]] static Cell missing_value(std::optional<std::string_view> reason = std::nullopt);
    // The value formatted by `format`, its description as tooltip and the mark
    // of its quality; an absent value is missing with the value's note.
    template <class T, class Format>
    [[nodiscard]] static Cell qualified(const kalvera_platform::quality::Qualified<T>& value, Format&& format);
};

struct Column {
    std::string label;
    bool numeric = false;
};

struct Table {
    std::string caption;
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
    std::string empty;

    [[nodiscard]] static Table make(std::string caption, std::vector<Column> columns, std::string empty) {
        return Table{std::move(caption), std::move(columns), {}, std::move(empty)};
    }
};

struct Section {
    std::string title;
    Table table;
};

struct RawBlock {
    std::string title;
    std::string text;
};

struct LegendEntry {
    std::string_view mark;
    std::string_view name;
    std::string_view explanation;
};

struct Meta {
    std::string title;
    std::string subtitle;
    std::string generated;
    std::string app_version;
    std::string channel;
    std::string os_version;
    std::string serials;
    std::optional<std::string> notice;
};

struct ReportView {
    Meta meta;
    std::vector<LegendEntry> legend;
    Table device_table;
    Table system_power_table;
    Table hub_table;
    Table traffic_table;
    Table top_talker_table;
    Table event_table;
    std::optional<std::string> event_notice;
    Table finding_table;
    std::vector<Section> evidence_sections;
    std::vector<Section> detail_sections;
    std::vector<RawBlock> raw_blocks;
    std::optional<Tree> tree;
    std::uint64_t device_count = 0;
};

// ---- cells and numbers --------------------------------------------------------

// The footnote mark of a quality: measured "¹" … unavailable "⁵".
[[nodiscard]] std::string_view mark(kalvera_platform::quality::DataQuality quality) noexcept;

// "reported · Quelle: config_descriptor[ · note]" (Source in English).
template <class T>
[[nodiscard]] std::string describe(const kalvera_platform::quality::Qualified<T>& value);
[[nodiscard]] std::string describe_parts(kalvera_platform::quality::DataQuality quality,
                                         kalvera_platform::quality::DataSource source,
                                         const std::optional<std::string>& note);

[[nodiscard]] Cell speed_cell(const kalvera_core::flatten::FlatDevice& device);
[[nodiscard]] Cell problem_cell(std::optional<std::uint32_t> problem_code);

// "0 B", "999 B", "1,0 kB", "1000,0 kB", "1,0 MB", "1,0 GB" (powers of 1000).
[[nodiscard]] std::string bytes(std::uint64_t count, Locale locale);

// The five quality footnotes, measured to unavailable.
[[nodiscard]] std::vector<LegendEntry> legend();

// ---- topology drawing ----------------------------------------------------------

[[nodiscard]] Tree draw_tree(const kalvera_platform::types::topology::BusSnapshot& snapshot, bool mask);

// Adds the nodes and edges below one hub, depth first, and advances the row
// counter and the deepest depth.
void walk_hub(const kalvera_platform::types::topology::UsbHub& hub, std::int32_t depth, std::size_t parent,
              std::vector<TreeNode>& nodes, std::vector<std::string>& edges, std::int32_t& row, std::int32_t& deepest,
              bool mask);

// ---- device detail -------------------------------------------------------------

// A two-column field/value table, one row per pair.
[[nodiscard]] Table pair_table(std::vector<std::pair<std::string, Cell>> pairs);

// 16 bytes a line: offset, hex bytes, printable ASCII; "keine Rohdaten
// gelesen" / "no raw data read" for no bytes.
[[nodiscard]] std::string hexdump(const std::vector<std::uint8_t>& raw);

// The device-detail sections and raw blocks of the scope's device. `data` is
// the (possibly masked) report data; a masked report carries keyed ids, so the
// device is looked up by the keyed form of the requested id under `key`.
[[nodiscard]] std::expected<void, ExportError> fill_detail(ReportView& view, const ExportRequest& request,
                                                           const ReportData& data, const masking::IdKey& key);

// ---- view building ---------------------------------------------------------------

[[nodiscard]] std::vector<Cell> device_row(const kalvera_core::flatten::FlatDevice& device, bool mask);
[[nodiscard]] std::expected<void, ExportError> fill_devices(ReportView& view, bool mask, const ReportData& data);
[[nodiscard]] std::expected<void, ExportError> fill_power(ReportView& view, const ExportRequest& request,
                                                          const ReportData& data);
[[nodiscard]] std::expected<void, ExportError> fill_traffic(ReportView& view, const ExportRequest& request,
                                                            const ReportData& data);
void fill_events(ReportView& view, std::int32_t offset_minutes, const ReportData& data);
void fill_findings(ReportView& view, std::int32_t offset_minutes, const ReportData& data);

// The most event rows a page shows; the notice names the cut.
inline constexpr std::size_t kMaxEventRows = 10'000;

// The whole view of one report. `data` is the caller's unmasked data; the view
// reads a masked copy when the request asks for masking.
[[nodiscard]] std::expected<ReportView, ExportError> build_view(const ExportRequest& request, const ReportData& data,
                                                                const masking::IdKey& key);

// ---- pages ---------------------------------------------------------------------

// The five characters & < > " ' as decimal character references. Bytes that are
// not UTF-8 and characters an HTML document must not hold (controls other than
// tab, line feed and carriage return, non-characters) become U+FFFD.
[[nodiscard]] std::string escape(std::string_view text);
void escape_into(std::string& out, std::string_view text);

// One page type per report kind; each writes the whole document into `out`.
struct DeviceListTemplate {
    [[nodiscard]] static std::expected<void, std::string> render(const ReportView& view, std::string& out);
};
struct DeviceDetailTemplate {
    [[nodiscard]] static std::expected<void, std::string> render(const ReportView& view, std::string& out);
};
struct TopologyTemplate {
    [[nodiscard]] static std::expected<void, std::string> render(const ReportView& view, std::string& out);
};
struct SystemSnapshotTemplate {
    [[nodiscard]] static std::expected<void, std::string> render(const ReportView& view, std::string& out);
};
struct PowerTemplate {
    [[nodiscard]] static std::expected<void, std::string> render(const ReportView& view, std::string& out);
};
struct TrafficTemplate {
    [[nodiscard]] static std::expected<void, std::string> render(const ReportView& view, std::string& out);
};
struct EventLogTemplate {
    [[nodiscard]] static std::expected<void, std::string> render(const ReportView& view, std::string& out);
};
struct DiagnosticsTemplate {
    [[nodiscard]] static std::expected<void, std::string> render(const ReportView& view, std::string& out);
};

// The page of the view's report kind.
[[nodiscard]] std::expected<std::string, ExportError> render_view(ReportKind kind, const ReportView& view);

// The report as one self-contained HTML document. A masked report draws a
// fresh key for its keyed ids.
[[nodiscard]] std::expected<std::string, ExportError> render(const ExportRequest& request, const ReportData& data);
[[nodiscard]] std::expected<std::string, ExportError> render(const ExportRequest& request, const ReportData& data,
                                                             const masking::IdKey& key);

// ---- templates of the header -------------------------------------------------------

template <class T>
std::string describe(const kalvera_platform::quality::Qualified<T>& value) {
    return describe_parts(value.quality, value.source, value.note);
}

template <class T, class Format>
Cell Cell::qualified(const kalvera_platform::quality::Qualified<T>& value, Format&& format) {
    if (!value.value) {
        if (value.note) return missing_value(std::string_view(*value.note));
        return missing_value();
    }
    return Cell{std::string(format(*value.value)), describe(value), mark(value.quality), true, false};
}

}  // namespace kalvera_export::html
