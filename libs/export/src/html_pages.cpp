// The eight report pages as mustache templates (mstch). Every value reaches the
// page through {{ }}, which runs our escaper; no template uses the unescaped
// form. The style sheet is part of the template text, not a value.

#include <exception>
#include <mutex>

#include <fmt/format.h>
#include <mstch/mstch.hpp>

#include "kalvera_export/html_report.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_i18n/text/unicode.hpp"

namespace kalvera_export::html {

using kalvera_i18n::pick;

// ---- escaper -------------------------------------------------------------------

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Characters an HTML document must not carry: C0 controls other than tab, line
// feed, form feed and carriage return, DEL, C1 controls and non-characters.
bool forbidden(char32_t c) {
    // Below 0x20 this line decides alone, and only the four permitted controls pass.
    if (c < 0x20) return c != '\t' && c != '\n' && c != '\r' && c != '\f';
    if (c >= 0x7F && c <= 0x9F) return true;
    if (c >= 0xFDD0 && c <= 0xFDEF) return true;
    // The mask ignores the lowest bit and the plane, so it catches the last two code points of
    // every plane: 0x1FFFE and 0x1FFFF both give 0xFFFE, just as U+FFFE and U+FFFF do.
    return (c & 0xFFFE) == 0xFFFE;
}

// Length of the valid UTF-8 sequence at `s[i]` and its code point; 0 when the
// bytes there are not UTF-8.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
    const auto unit = kalvera_i18n::text::decode_at(s, i);
    if (!unit.valid) return 0;
    cp = unit.code_point;
    return unit.length;
}

}  // namespace

// Appends the text with markup characters as numeric references and unusable input as U+FFFD.
// Looking at single bytes first is sound because every byte of a multi-byte UTF-8 sequence is 0x80
// or above and cannot equal one of the five ASCII characters. The result fits element text as well
// as quoted attributes, and the templates use it in both places.
void escape_into(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        switch (c) {
            case '&':
                out += "&#38;";
                ++i;
                // Inside the switch, continue goes on with the while loop and so skips the
                // decoding below.
                continue;
            case '<':
                out += "&#60;";
                ++i;
                continue;
            case '>':
                out += "&#62;";
                ++i;
                continue;
            case '"':
                out += "&#34;";
                ++i;
                continue;
            case '\'':
                out += "&#39;";
                ++i;
                continue;
            default:
                break;
        }
        char32_t cp = 0;
        const std::size_t len = decode(text, i, cp);
        if (len == 0) {
            out += kReplacement;
            // Moves on by a single byte, so reading resumes at the next possible start. A stray
            // 0xC3 before "(" becomes one replacement character and the bracket survives.
            ++i;
            continue;
        }
        if (forbidden(cp)) {
            // The whole sequence yields one replacement: U+0085 takes two bytes and leaves a
            // single U+FFFD.
            out += kReplacement;
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
}

std::string escape(std::string_view text) {
    std::string out;
    // Leaves room for a few references, each of which adds four bytes to the character it
    // replaces: 64 bytes of text reserve 72, enough for two. Text with more of them just makes the
    // string grow.
    out.reserve(text.size() + text.size() / 8);
    escape_into(out, text);
    return out;
}

// ---- templates -----------------------------------------------------------------

namespace {

// Document head, style sheet and report header, included by every page as the partial "open". Two
// opening braces in a row start a mustache tag, so the style rules must not contain them, and a
// closing parenthesis directly followed by a double quote would end the raw string. The body and
// html elements stay open until kClose.
constexpr const char* kOpen = R"(<!DOCTYPE html>
<html lang="{{lang}}">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>Kalvera — {{title}}</title>
  <style>
:root {
  --bg: #FFFFFF;
  --surface: #F6F7F9;
  --border: #D8DCE2;
  --text: #1B1F24;
  --text-soft: #4A5260;
  --muted: #6B7483;
  --usb-20: #B36B00;
  --usb-3x: #0E7C72;
  --usb4: #5B4BD6;
  --warning: #8A5A00;
  --error: #B3261E;
}
* { box-sizing: border-box; }
html { background: var(--bg); }
body { margin: 0; padding: 24px; color: var(--text); background: var(--bg); font-family: "Segoe UI", -apple-system, "Helvetica Neue", Arial, sans-serif; font-size: 12px; line-height: 1.5; }
h1 { font-size: 20px; margin: 0 0 2px; }
h2 { font-size: 14px; margin: 24px 0 8px; padding-bottom: 4px; border-bottom: 1px solid var(--border); }
h3 { font-size: 12px; margin: 16px 0 6px; color: var(--text-soft); }
p { margin: 0 0 8px; }
code, .mono { font-family: Consolas, "Cascadia Mono", "Courier New", monospace; }
a { color: var(--usb-3x); }
.meta { display: grid; grid-template-columns: max-content 1fr; gap: 2px 16px; margin: 12px 0 0; padding: 10px 12px; background: var(--surface); border: 1px solid var(--border); border-radius: 6px; font-size: 11px; }
.meta dt { color: var(--muted); }
.meta dd { margin: 0; }
.notice { margin: 12px 0 0; padding: 8px 12px; border: 1px solid var(--warning); border-left-width: 3px; border-radius: 4px; background: #FFF8E8; font-size: 11px; }
table { width: 100%; border-collapse: collapse; margin: 0 0 8px; font-size: 11px; }
caption { text-align: left; color: var(--muted); font-size: 11px; padding-bottom: 4px; }
th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid var(--border); vertical-align: top; }
th { background: var(--surface); font-weight: 600; white-space: nowrap; }
td.num, th.num { text-align: right; font-family: Consolas, "Cascadia Mono", "Courier New", monospace; }
tr:last-child td { border-bottom: none; }
.missing { color: var(--muted); }
.marker { color: var(--muted); font-size: 9px; vertical-align: super; }
.bar { height: 6px; background: var(--border); border-radius: 3px; overflow: hidden; min-width: 60px; }
.bar > span { display: block; height: 100%; background: var(--usb-3x); }
.bar.over > span { background: var(--error); }
.legend { margin-top: 28px; padding-top: 8px; border-top: 1px solid var(--border); font-size: 10px; color: var(--muted); }
.legend dl { display: grid; grid-template-columns: max-content 1fr; gap: 1px 10px; margin: 4px 0 0; }
.legend dt { font-weight: 600; }
.legend dd { margin: 0; }
.empty { color: var(--muted); font-style: italic; }
svg { max-width: 100%; height: auto; }
.node rect { fill: var(--surface); stroke: var(--border); }
.node text { font-size: 10px; fill: var(--text); }
.node text.sub { font-size: 9px; fill: var(--muted); }
.edge { stroke: var(--border); fill: none; stroke-width: 1; }
@page { size: A4 portrait; margin: 15mm; }
@media print {
  body { padding: 0; font-size: 10px; }
  h2 { break-after: avoid; }
  table { break-inside: auto; }
  tr { break-inside: avoid; }
}
  </style>
</head>
<body>
<header>
  <h1>Kalvera — {{title}}</h1>
  <p class="missing">{{subtitle}}</p>
  <dl class="meta">
    <dt>{{l_created}}</dt>
    <dd>{{generated}}</dd>
    <dt>{{l_version}}</dt>
    <dd class="mono">{{app_version}} ({{channel}})</dd>
    <dt>{{l_os}}</dt>
    <dd>{{os_version}}</dd>
    <dt>{{l_serials}}</dt>
    <dd>{{serials}}</dd>
  </dl>
{{#has_notice}}
  <p class="notice">{{notice}}</p>
{{/has_notice}}
</header>
)";

// Ends what kOpen began and explains the quality marks, one pair of list entries for each legend
// element. Page templates include it last, so the document ends with the closing html tag.
constexpr const char* kClose = R"(<footer class="legend">
  <p><strong>{{l_quality}}</strong> — {{l_quality_intro}}</p>
  <dl>
{{#legend}}
    <dt>{{mark}} {{name}}</dt>
    <dd>{{explanation}}</dd>
{{/legend}}
  </dl>
  <p>{{l_dash}}</p>
</footer>
</body>
</html>)";

// Works on the map made by table_node(). The header row is printed even when there are no rows,
// and the explanatory line then follows below the table. The numeric flag of a column only styles
// its heading; each cell carries a flag of its own.
constexpr const char* kTable = R"(<table>
{{#has_caption}}
  <caption>{{caption}}</caption>
{{/has_caption}}
  <thead>
    <tr>
{{#columns}}
      <th{{#numeric}} class="num"{{/numeric}}>{{label}}</th>
{{/columns}}
    </tr>
  </thead>
  <tbody>
{{#rows}}
{{> row}}
{{/rows}}
  </tbody>
</table>
{{#no_rows}}
<p class="empty">{{empty}}</p>
{{/no_rows}}
)";

// Rows and cells are partials: a partial is parsed once per page, while the
// body of a section is gathered anew each time the section is entered.
constexpr const char* kRow = R"(    <tr>
{{#cells}}
{{#plain}}
      <td>{{text}}
        </td>
{{/plain}}
{{^plain}}
{{> cell}}
{{/plain}}
{{/cells}}
    </tr>
)";

// The form for cells that have a tooltip, a marker, number alignment or a missing value. The
// missing section and its inverse print the same text, once in a muted span and once bare, so
// exactly one of them appears.
constexpr const char* kCell =
    R"(      <td{{#numeric}} class="num"{{/numeric}}{{#has_title}} title="{{title}}"{{/has_title}}>{{#missing}}<span class="missing">{{text}}</span>{{/missing}}{{^missing}}{{text}}{{/missing}}
        {{#has_marker}}<span class="marker">{{marker}}</span>{{/has_marker}}</td>
)";

// One box of the topology drawing with two lines of text. All positions arrive computed, since
// mustache cannot do arithmetic.
constexpr const char* kNode = R"(  <g class="node">
    <rect x="{{x}}" y="{{y}}" width="{{width}}" height="{{height}}" rx="4"/>
    <text x="{{text_x}}" y="{{label_y}}">{{label}}</text>
    <text x="{{text_x}}" y="{{sub_y}}" class="sub">{{sub}}</text>
  </g>
)";

// A heading with one table below it. Entering the inner map by {{#table}} lets the table partial
// find its columns and rows under their usual names.
constexpr const char* kSection = R"(<h3>{{title}}</h3>
{{#table}}
{{> table}}
{{/table}}
)";

// The edges come before the nodes because SVG paints in document order, so the boxes cover the
// ends of the lines. The viewBox lets the drawing shrink with the page while the coordinates stay
// as computed.
constexpr const char* kTree = R"(<svg viewBox="0 0 {{width}} {{height}}" role="img" aria-label="{{aria}}">
{{#edges}}
  <path class="edge" d="{{d}}"/>
{{/edges}}
{{#nodes}}
{{> node}}
{{/nodes}}
</svg>
)";

// The simplest page, and the pattern for the others: the shared frame around sections whose names
// must match the keys that context() fills for the same Body value. Mustache renders an unknown
// name as nothing, so a misspelt key shows up as a gap and not as an error.
constexpr const char* kDeviceList = R"({{> open}}
<h2>{{l_devices}} ({{device_count}})</h2>
{{#device_table}}
{{> table}}
{{/device_table}}
{{> close}})";

// The raw descriptor heading stands inside has_raw but outside the loop, so it appears once, and
// only if there are blocks. The pre element keeps the line breaks of the block text.
constexpr const char* kDeviceDetail = R"({{> open}}
<h2>{{subtitle}}</h2>
{{#detail_sections}}
{{> section}}
{{/detail_sections}}
{{#has_raw}}
<h2>{{l_raw}}</h2>
{{#raw_blocks}}
<h3>{{title}}</h3>
<pre class="mono">{{text}}</pre>
{{/raw_blocks}}
{{/has_raw}}
{{> close}})";

// Without a tree a short sentence takes the place of the drawing, while the port table is printed
// in both cases.
constexpr const char* kTopology = R"({{> open}}
<h2>{{l_topology}}</h2>
{{#has_tree}}
{{#tree}}
{{> tree}}
{{/tree}}
{{/has_tree}}
{{^has_tree}}
<p class="empty">{{l_no_snapshot}}</p>
{{/has_tree}}
<h2>{{l_ports}}</h2>
{{#device_table}}
{{> table}}
{{/device_table}}
{{> close}})";

// Joins the tables of several reports on one page. Unlike the topology page, it drops the topology
// heading along with the drawing when there is no tree. The system values and the hub table share
// the power heading.
constexpr const char* kSystemSnapshot = R"({{> open}}
<h2>{{l_devices}} ({{device_count}})</h2>
{{#device_table}}
{{> table}}
{{/device_table}}
{{#has_tree}}
<h2>{{l_topology}}</h2>
{{#tree}}
{{> tree}}
{{/tree}}
{{/has_tree}}
<h2>{{l_power}}</h2>
{{#system_power_table}}
{{> table}}
{{/system_power_table}}
{{#hub_table}}
{{> table}}
{{/hub_table}}
<h2>{{l_traffic}}</h2>
{{#traffic_table}}
{{> table}}
{{/traffic_table}}
<h2>{{l_events}}</h2>
{{#has_event_notice}}
<p class="notice">{{event_notice}}</p>
{{/has_event_notice}}
{{#event_table}}
{{> table}}
{{/event_table}}
<h2>{{l_findings}}</h2>
{{#finding_table}}
{{> table}}
{{/finding_table}}
{{> close}})";

// The notice has no condition, because context() supplies it for every power report. The heading
// "System" reads the same in both languages and needs no label.
constexpr const char* kPower = R"({{> open}}
<p class="notice">{{power_notice}}</p>
<h2>System</h2>
{{#system_power_table}}
{{> table}}
{{/system_power_table}}
<h2>{{l_budget}}</h2>
{{#hub_table}}
{{> table}}
{{/hub_table}}
{{> close}})";

constexpr const char* kTraffic = R"({{> open}}
<h2>{{l_volume}}</h2>
{{#traffic_table}}
{{> table}}
{{/traffic_table}}
<h2>{{l_most_active}}</h2>
{{#top_talker_table}}
{{> table}}
{{/top_talker_table}}
{{> close}})";

constexpr const char* kEventLog = R"({{> open}}
{{#has_event_notice}}
<p class="notice">{{event_notice}}</p>
{{/has_event_notice}}
<h2>{{l_events}}</h2>
{{#event_table}}
{{> table}}
{{/event_table}}
{{> close}})";

// The findings come first and the data behind them follows as one section each; the heading for
// that part disappears when there are no evidence sections.
constexpr const char* kDiagnostics = R"({{> open}}
<h2>{{l_findings}}</h2>
{{#finding_table}}
{{> table}}
{{/finding_table}}
{{#has_evidence}}
<h2>{{l_data_basis}}</h2>
{{#evidence_sections}}
{{> section}}
{{/evidence_sections}}
{{/has_evidence}}
{{> close}})";

// The keys are the names used in the {{> name}} tags, so a new partial has to be entered here as
// well. The map is built on the first call and then shared; initialising a local static is
// thread-safe.
const std::map<std::string, std::string>& partials() {
    static const std::map<std::string, std::string> p = {
        {"open", kOpen}, {"close", kClose}, {"table", kTable},     {"row", kRow},
        {"cell", kCell}, {"node", kNode},   {"section", kSection}, {"tree", kTree},
    };
    return p;
}

// ---- view to template context ------------------------------------------------------

mstch::node text(std::string_view s) { return std::string(s); }

// Maps are filled by emplace: an initializer list would copy every nested
// array once more at each level.
mstch::node cell_node(const Cell& c) {
    mstch::map m;
    m.emplace("text", c.text);
    // Most cells are bare text; they skip the cell partial and its sections.
    const bool plain = !c.title && c.marker.empty() && !c.numeric && !c.missing;
    m.emplace("plain", plain);
    if (plain) return m;
    // The flag is needed because mustache looks up missing names in the enclosing contexts: a cell
    // without a title would otherwise find the title of the page.
    m.emplace("has_title", c.title.has_value());
    if (c.title) m.emplace("title", *c.title);
    m.emplace("has_marker", !c.marker.empty());
    if (!c.marker.empty()) m.emplace("marker", std::string(c.marker));
    m.emplace("numeric", c.numeric);
    m.emplace("missing", c.missing);
    return m;
}

// Turns a table into the map that kTable reads, cell by cell in view order. The number of cells in
// a row is not compared with the number of columns, so the view has to keep them equal.
mstch::node table_node(const Table& t) {
    mstch::array columns;
    columns.reserve(t.columns.size());
    for (const auto& c : t.columns) {
        mstch::map col;
        col.emplace("label", c.label);
        col.emplace("numeric", c.numeric);
        columns.emplace_back(std::move(col));
    }
    mstch::array rows;
    rows.reserve(t.rows.size());
    for (const auto& r : t.rows) {
        mstch::array cells;
        cells.reserve(r.size());
        for (const auto& c : r) cells.push_back(cell_node(c));
        mstch::map row;
        row.emplace("cells", std::move(cells));
        rows.emplace_back(std::move(row));
    }
    mstch::map m;
    m.emplace("has_caption", !t.caption.empty());
    m.emplace("caption", t.caption);
    m.emplace("columns", std::move(columns));
    m.emplace("rows", std::move(rows));
    // Switches on the line that shows the table's own text for the empty case; the text itself is
    // handed over either way.
    m.emplace("no_rows", t.rows.empty());
    m.emplace("empty", t.empty);
    return m;
}

mstch::node sections_node(const std::vector<Section>& sections) {
    mstch::array out;
    out.reserve(sections.size());
    for (const auto& s : sections) {
        mstch::map m;
        // Hides the page title of the same name while this section is being rendered.
        m.emplace("title", s.title);
        m.emplace("table", table_node(s.table));
        out.emplace_back(std::move(m));
    }
    return out;
}

// An mstch node holds int and double but no 64-bit integer, so numbers are passed as text without
// being narrowed.
std::string num(std::int64_t v) { return fmt::format("{}", v); }

mstch::node tree_node(const Tree& tree) {
    mstch::array edges;
    edges.reserve(tree.edges.size());
    for (const auto& e : tree.edges) {
        mstch::map m;
        // Each edge is already finished path data for the SVG d attribute.
        m.emplace("d", e);
        edges.emplace_back(std::move(m));
    }
    mstch::array nodes;
    nodes.reserve(tree.nodes.size());
    for (const auto& n : tree.nodes) {
        mstch::map m;
        m.emplace("label", n.label);
        m.emplace("sub", n.sub);
        m.emplace("x", num(n.x));
        m.emplace("y", num(n.y));
        m.emplace("width", num(n.width));
        m.emplace("height", num(n.height));
        m.emplace("text_x", num(n.text_x));
        m.emplace("label_y", num(n.label_y));
        m.emplace("sub_y", num(n.sub_y));
        nodes.emplace_back(std::move(m));
    }
    mstch::map m;
    m.emplace("width", num(tree.width));
    m.emplace("height", num(tree.height));
    m.emplace("aria", text(pick("Topologie des USB-Baums", "Topology of the USB tree")));
    m.emplace("edges", std::move(edges));
    m.emplace("nodes", std::move(nodes));
    return m;
}

// Tells context() which parts of the view to convert. Each value belongs to one page template, and
// the two are paired in the render functions below.
enum class Body : std::uint8_t {
    DeviceList,
    DeviceDetail,
    Topology,
    SystemSnapshot,
    Power,
    Traffic,
    EventLog,
    Diagnostics
};

// The frame's values and fixed labels, and the parts of the view the body reads.
mstch::map context(const ReportView& v, Body body) {
    const bool en = kalvera_i18n::language() == kalvera_i18n::UiLanguage::English;
    mstch::array legend;
    for (const auto& e : v.legend) {
        legend.emplace_back(
            mstch::map{{"mark", text(e.mark)}, {"name", text(e.name)}, {"explanation", text(e.explanation)}});
    }
    // The frame and all labels are filled for every page, whether or not its body uses them. The
    // legend is the only array that goes through this initializer list; the tables are added
    // afterwards by emplace. Optional texts get an empty string and a has_ flag, and the templates
    // test the flag.
    mstch::map m{
        {"lang", std::string(en ? "en" : "de")},
        {"title", v.meta.title},
        {"subtitle", v.meta.subtitle},
        {"generated", v.meta.generated},
        {"app_version", v.meta.app_version},
        {"channel", v.meta.channel},
        {"os_version", v.meta.os_version},
        {"serials", v.meta.serials},
        {"has_notice", v.meta.notice.has_value()},
        {"notice", v.meta.notice.value_or(std::string())},
        {"legend", std::move(legend)},
        {"l_created", text(pick("Erstellt", "Created"))},
        {"l_version", text(pick("Programmversion", "App version"))},
        {"l_os", text(pick("Betriebssystem", "Operating system"))},
        {"l_serials", text(pick("Seriennummern", "Serial numbers"))},
        {"l_quality", text(pick("Datenqualität", "Data quality"))},
        {"l_quality_intro", text(pick("jede Zahl in diesem Bericht trägt eine Fußnote:",
                                      "every number in this report carries a footnote:"))},
        {"l_dash", text(pick("Ein Gedankenstrich bedeutet: nicht ermittelbar. Er steht nie für eine Null.",
                             "A dash means: not available. It never stands for a zero."))},
        {"l_devices", text(pick("Geräte", "Devices"))},
        {"l_topology", text(pick("Topologie", "Topology"))},
        {"l_no_snapshot", text(pick("Kein Snapshot vorhanden.", "No snapshot available."))},
        {"l_ports", text(pick("Ports im Einzelnen", "Ports in detail"))},
        {"l_power", text(pick("Energie", "Power"))},
        {"l_traffic", text(pick("Datenverkehr", "Traffic"))},
        {"l_events", text(pick("Ereignisse", "Events"))},
        {"l_findings", text(pick("Befunde", "Findings"))},
        {"l_budget", text(pick("Budget je Hub", "Budget per hub"))},
        {"l_volume", text(pick("Datenvolumen je Gerät", "Data volume per device"))},
        {"l_most_active", text(pick("Aktivste Geräte", "Most active devices"))},
        {"l_data_basis", text(pick("Datengrundlage je Befund", "Data basis per finding"))},
        {"l_raw", text(pick("Rohdaten der Deskriptoren", "Raw descriptor data"))},
        {"device_count", fmt::format("{}", v.device_count)},
        {"has_tree", v.tree.has_value()},
        {"has_event_notice", v.event_notice.has_value()},
        {"event_notice", v.event_notice.value_or(std::string())},
        {"has_evidence", !v.evidence_sections.empty()},
        {"has_raw", !v.raw_blocks.empty()},
    };
    // Converts only what the chosen body shows, so a power report does not pay for turning a long
    // event table into nodes. A template that gains a table needs the matching line in its case
    // here.
    switch (body) {
        case Body::DeviceList:
            m.emplace("device_table", table_node(v.device_table));
            break;
        case Body::DeviceDetail: {
            m.emplace("detail_sections", sections_node(v.detail_sections));
            mstch::array raw;
            for (const auto& b : v.raw_blocks) raw.emplace_back(mstch::map{{"title", b.title}, {"text", b.text}});
            m.emplace("raw_blocks", std::move(raw));
            break;
        }
        case Body::Topology:
            m.emplace("device_table", table_node(v.device_table));
            // Left out when there is no tree; has_tree was set from the same optional, so the
            // template does not enter the section then.
            if (v.tree) m.emplace("tree", tree_node(*v.tree));
            break;
        case Body::SystemSnapshot:
            m.emplace("device_table", table_node(v.device_table));
            if (v.tree) m.emplace("tree", tree_node(*v.tree));
            m.emplace("system_power_table", table_node(v.system_power_table));
            m.emplace("hub_table", table_node(v.hub_table));
            m.emplace("traffic_table", table_node(v.traffic_table));
            m.emplace("event_table", table_node(v.event_table));
            m.emplace("finding_table", table_node(v.finding_table));
            break;
        case Body::Power:
            m.emplace("system_power_table", table_node(v.system_power_table));
            m.emplace("hub_table", table_node(v.hub_table));
            // Two choices are nested here: mac_wording() selects the platform text and pick() the
            // language. A change in meaning therefore touches four texts.
            m.emplace("power_notice",
                      text(mac_wording()
                               ? pick("macOS gibt Anwendungen weder Spannung noch Strom einzelner Ports heraus. Die "
                                      "Systemwerte gelten für das ganze Gerät; die Busrechnung beruht auf dem, was "
                                      "die Geräte zu brauchen angeben — nicht auf einer Messung.",
                                      "macOS exposes neither voltage nor current of individual ports to applications. "
                                      "The system values apply to the whole machine; the bus calculation is based on "
                                      "what the devices declare they need — not on a measurement.")
                               : pick("Windows gibt im Nutzermodus weder Spannung noch Strom einzelner Ports heraus. "
                                      "Die Systemwerte gelten für das ganze Gerät; die Busrechnung beruht auf dem, was "
                                      "die Geräte zu brauchen angeben — nicht auf einer Messung.",
                                      "In user mode, Windows exposes neither voltage nor current of individual ports. "
                                      "The system values apply to the whole machine; the bus calculation is based on "
                                      "what the devices declare they need — not on a measurement.")));
            break;
        case Body::Traffic:
            m.emplace("traffic_table", table_node(v.traffic_table));
            m.emplace("top_talker_table", table_node(v.top_talker_table));
            break;
        case Body::EventLog:
            m.emplace("event_table", table_node(v.event_table));
            break;
        case Body::Diagnostics:
            m.emplace("finding_table", table_node(v.finding_table));
            m.emplace("evidence_sections", sections_node(v.evidence_sections));
            break;
    }
    return m;
}

// The escape function of mstch is one global setting for the whole process. Setting it under
// call_once lets several threads render at the same time without writing to it twice, and it
// applies to other uses of mstch in the process too.
void install_escaper() {
    static std::once_flag once;
    std::call_once(once, [] { mstch::config::escape = [](const std::string& s) { return escape(s); }; });
}

// Renders one page and appends it to the output. The text is first built in a local string, so the
// output keeps its previous content if mstch throws; the exception is turned into an error text
// and does not leave this function.
std::expected<void, std::string> render_page(const char* source, Body body, const ReportView& view, std::string& out) {
    // Has to come before the rendering, because mstch would otherwise apply its own default
    // escaping to the values.
    install_escaper();
    try {
        std::string page = mstch::render(source, context(view, body), partials());
        // The document ends with </html>, nothing after it.
        while (!page.empty() && (page.back() == '\n' || page.back() == ' ')) page.pop_back();
        out += page;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return {};
}

}  // namespace

// This and the following functions each tie a template to its Body value. A mismatched pair would
// still compile, but sections whose tables were not filled would stay empty.
std::expected<void, std::string> DeviceListTemplate::render(const ReportView& view, std::string& out) {
    return render_page(kDeviceList, Body::DeviceList, view, out);
}
std::expected<void, std::string> DeviceDetailTemplate::render(const ReportView& view, std::string& out) {
    return render_page(kDeviceDetail, Body::DeviceDetail, view, out);
}
std::expected<void, std::string> TopologyTemplate::render(const ReportView& view, std::string& out) {
    return render_page(kTopology, Body::Topology, view, out);
}
std::expected<void, std::string> SystemSnapshotTemplate::render(const ReportView& view, std::string& out) {
    return render_page(kSystemSnapshot, Body::SystemSnapshot, view, out);
}
std::expected<void, std::string> PowerTemplate::render(const ReportView& view, std::string& out) {
    return render_page(kPower, Body::Power, view, out);
}
std::expected<void, std::string> TrafficTemplate::render(const ReportView& view, std::string& out) {
    return render_page(kTraffic, Body::Traffic, view, out);
}
std::expected<void, std::string> EventLogTemplate::render(const ReportView& view, std::string& out) {
    return render_page(kEventLog, Body::EventLog, view, out);
}
std::expected<void, std::string> DiagnosticsTemplate::render(const ReportView& view, std::string& out) {
    return render_page(kDiagnostics, Body::Diagnostics, view, out);
}

// Chooses the page for the report kind and turns a failure text into an ExportError of the render
// kind, which adds the sentence around it.
std::expected<std::string, ExportError> render_view(ReportKind kind, const ReportView& view) {
    std::string out;
    // An estimate to avoid repeated growth: 100 device rows reserve 98192 bytes. A wrong guess
    // costs only memory or a further allocation.
    out.reserve(8192 + view.device_table.rows.size() * 900);
    std::expected<void, std::string> done;
    switch (kind) {
        case ReportKind::DeviceList:
            done = DeviceListTemplate::render(view, out);
            break;
        case ReportKind::DeviceDetail:
            done = DeviceDetailTemplate::render(view, out);
            break;
        case ReportKind::Topology:
            done = TopologyTemplate::render(view, out);
            break;
        case ReportKind::SystemSnapshot:
            done = SystemSnapshotTemplate::render(view, out);
            break;
        case ReportKind::PowerReport:
            done = PowerTemplate::render(view, out);
            break;
        case ReportKind::TrafficReport:
            done = TrafficTemplate::render(view, out);
            break;
        case ReportKind::EventLog:
            done = EventLogTemplate::render(view, out);
            break;
        case ReportKind::DiagnosticsReport:
            done = DiagnosticsTemplate::render(view, out);
            break;
    }
    if (!done) return std::unexpected(ExportError::render(done.error()));
    return out;
}

std::expected<std::string, ExportError> render(const ExportRequest& request, const ReportData& data) {
    // With masking switched on, each call draws a new random key, so separate exports do not share
    // one. A caller that needs a particular key uses the overload below.
    return render(request, data, request.options.mask_serials ? masking::IdKey::random() : masking::IdKey{});
}

std::expected<std::string, ExportError> render(const ExportRequest& request, const ReportData& data,
                                               const masking::IdKey& key) {
    auto view = build_view(request, data, key);
    // Errors from building the view, unlike those from the templates, are passed on with their own
    // kind.
    if (!view) return std::unexpected(std::move(view.error()));
    return render_view(request.kind, *view);
}

}  // namespace kalvera_export::html
