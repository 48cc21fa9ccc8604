/*
 * Turns one report into CSV text. render masks the data, refuses kinds and data it cannot print,
 * then writes a byte order mark and hands a CsvWriter to the function of the report kind, which
 * writes a header line and one line per record. Two settings act independently: the UI language
 * picks headers and words, while the request's locale picks the delimiter and the decimal sign.
 * Cells come as text, which passes the formula guard, or as plain, which skips it; quoting applies
 * to both. Column lists and row builders must agree in number and order, since nothing compares
 * them.
 */
#include "kalvera_export/csv_report.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "kalvera_core/flatten.hpp"
#include "kalvera_export/files.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_platform/json/text_sink.hpp"

namespace kalvera_export::csv_out {

namespace pj = kalvera_platform::json;
namespace q = kalvera_platform::quality;
using kalvera_i18n::pick;

namespace {

// Stands for a missing value. Its first byte is not one that guard_formula reacts to, so it comes
// out the same from a text cell and a plain one.
constexpr std::string_view kDash = "\xE2\x80\x94";  // "—"

std::string dash() { return std::string(kDash); }

// Formats without digit grouping, whatever the locale: 1500000 stays "1500000" and can be read
// back as a number.
template <class T>
std::string number(T value) {
    return fmt::format("{}", value);
}

// Keeps zero and missing apart: 0 gives "0", an empty optional gives the dash.
template <class T>
std::string optional_number(const std::optional<T>& value) {
    return value ? number(*value) : dash();
}

// Pads to four digits, so 0x46D becomes "046D".
std::string hex4(std::uint16_t value) { return fmt::format("{:04X}", value); }

// Device strings pass through as valid UTF-8, bad bytes as U+FFFD.
CsvCell text_cell(std::string_view value) { return CsvCell::text(kalvera_i18n::text::replace_invalid_utf8(value)); }
CsvCell optional_text(const std::optional<std::string>& value) {
    return value ? text_cell(*value) : CsvCell::text(dash());
}

// Writes the enumerator's name, which does not follow the UI language: these cells read the same
// under German and English headers. They are plain because the names come from the program's own
// tables.
template <pj::WordEnum E>
CsvCell name_cell(E value) {
    return CsvCell::plain(std::string(pj::enumerator_name(value)));
}

// Shifts to the offset the request carries, not to the time zone of the machine that runs the
// export.
std::string time_text(std::int64_t ms, const ExportRequest& request) {
    return timestamp_iso(ms, request.options.timezone_offset_minutes);
}

std::string port_text(const std::optional<kalvera_platform::types::identity::PortKey>& key) {
    return key ? key->port_chain_dotted() : dash();
}

// The doubled braces are fmt's escape for literal ones, so a snoozed finding reads "Snoozed {
// until_ms: 5000 }" for an end at 5000. The end stays a raw millisecond count, unlike the first
// and last seen columns, which go through time_text.
std::string state_text(const kalvera_platform::types::diagnostics::FindingState& state) {
    using K = kalvera_platform::types::diagnostics::FindingState::Kind;
    switch (state.kind()) {
        case K::Active:
            return "Active";
        case K::Resolved:
            return "Resolved";
        case K::Dismissed:
            return "Dismissed";
        case K::Snoozed:
            return fmt::format("Snoozed {{ until_ms: {} }}", state.until_ms().value_or(0));
    }
    // Reached when the kind matches none of the cases; the cell is then empty.
    return {};
}

// Joins the entries into one cell, for example "first [q / s] | second [q / s]", with the words
// for quality and source in the brackets. An empty list gives an empty cell, not a dash. The
// descriptions are taken over unchanged; the caller's text_cell replaces invalid bytes in the
// joined string.
std::string evidence_text(const std::vector<kalvera_platform::types::diagnostics::FindingEvidence>& evidence) {
    std::string out;
    for (std::size_t i = 0; i < evidence.size(); ++i) {
        if (i) out += " | ";
        out += evidence[i].description;
        out += " [";
        out += pj::json_word(evidence[i].quality);
        out += " / ";
        out += pj::json_word(evidence[i].source);
        out += ']';
    }
    return out;
}

// "none" says that a budget exists and reports no signal, while a hub without a budget gets a dash
// in this column. Two or more signals are joined by ", ", which makes the writer quote the cell
// when the delimiter is a comma.
std::string hard_signals(const std::vector<kalvera_platform::types::power::PortPowerFault>& signals) {
    if (signals.empty()) return std::string(pick("keine", "none"));
    std::string out;
    for (std::size_t i = 0; i < signals.size(); ++i) {
        if (i) out += ", ";
        out += pj::enumerator_name(signals[i]);
    }
    return out;
}

std::string source_text(EventSource source) {
    return std::string(source == EventSource::Session
                           ? pick("Ereignisse dieser Sitzung (Ringpuffer)", "Events of this session (ring buffer)")
                           : pick("Ereignisse aus der Datenhaltung", "Events from data storage"));
}

// One decimal in the request's locale: 12.5 becomes "12,5" for De and "12.5" for En. The column
// header carries the percent sign, so the cell does not.
std::string percent(const q::Qualified<float>& value, Locale locale) {
    return value.value ? decimal(static_cast<double>(*value.value), 1, locale) : dash();
}

// Dereferences the snapshot without a check; render has already refused a device list that has
// none.
void device_list_report(CsvWriter& w, const ReportData& report, const ExportRequest& request) {
    w.write_header(device_columns());
    const bool mask = request.options.mask_serials;
    for (const auto& row : kalvera_core::flatten::flatten_devices(*report.snapshot)) {
        const auto& d = row.device;
        // Works on a copy, so masking changes the cell and not the flattened row. A device without
        // a serial number skips masking and shows the dash.
        std::optional<std::string> serial = d.serial_number;
        if (serial && mask) serial = masking::mask_serial(*serial);
        const auto& draw = d.power.declared_max_ma;
        // The order here is that of device_columns, 18 cells. The value of the declared draw and
        // its quality are two neighbouring columns fed from the same field.
        w.write_row({
            text_cell(row.display_name),
            optional_text(row.vendor_name),
            CsvCell::plain(hex4(d.vid)),
            CsvCell::plain(hex4(d.pid)),
            optional_text(serial),
            name_cell(row.category),
            name_cell(d.speed),
            name_cell(d.capable_speed),
            text_cell(row.controller_name),
            CsvCell::plain(row.port_path()),
            CsvCell::plain(number(row.depth)),
            name_cell(row.hub_kind),
            CsvCell::plain(std::string(optional_bool(row.is_type_c))),
            CsvCell::plain(optional_number(d.problem_code)),
            CsvCell::plain(optional_number(draw.value)),
            CsvCell::text(quality_cell(draw)),
            name_cell(d.identity_confidence),
            text_cell(d.stable_id),
        });
    }
}

void power_report(CsvWriter& w, const ReportData& report, const ExportRequest& request) {
    w.write_header(power_columns());
    for (const auto& hub : report.hubs) {
        // Built cell by cell because the last seven columns depend on whether the hub has a
        // budget; both branches end at 11 cells, as in power_columns.
        std::vector<CsvCell> cells;
        cells.reserve(11);
        cells.push_back(text_cell(hub.hub));
        cells.push_back(hub.hub_type.value ? name_cell(*hub.hub_type.value) : CsvCell::plain(dash()));
        // The column asks whether the hub is self powered while the field says bus powered, so the
        // answer is inverted: true prints "no". The outer test is for presence, the inner one for
        // the value.
        cells.push_back(CsvCell::plain(
            hub.is_bus_powered.value ? std::string(*hub.is_bus_powered.value ? pick("nein", "no") : pick("ja", "yes"))
                                     : dash()));
        cells.push_back(CsvCell::plain(optional_number(hub.highest_port_number.value)));
        if (hub.budget) {
            const auto& b = *hub.budget;
            cells.push_back(CsvCell::plain(optional_number(b.per_port_budget_ma.value)));
            cells.push_back(CsvCell::plain(optional_number(b.total_budget_ma.value)));
            cells.push_back(CsvCell::plain(optional_number(b.declared_load_ma.value)));
            cells.push_back(CsvCell::plain(percent(b.utilization_pct, request.options.locale)));
            cells.push_back(CsvCell::text(quality_cell(b.utilization_pct)));
            cells.push_back(CsvCell::plain(number(b.unknown_consumers)));
            cells.push_back(CsvCell::plain(hard_signals(b.hard_signals)));
        } else {
            // Seven dashes stand in for the seven budget columns. Four cells precede them, so the
            // row still has 11 and stays aligned with the header.
            for (int i = 0; i < 7; ++i) cells.push_back(CsvCell::plain(dash()));
        }
        w.write_row(cells);
    }
}

void traffic_report(CsvWriter& w, const ReportData& report, const ExportRequest& request) {
    w.write_header(traffic_columns());
    for (const auto& row : report.traffic_rows) {
        // Follows traffic_columns with nine cells: `explanation` lands under "Source" and
        // `device_id` under "Stable ID".
        w.write_row({
            text_cell(row.display_name),
            text_cell(row.tier),
            text_cell(row.explanation),
            CsvCell::plain(number(row.session_rx_bytes)),
            CsvCell::plain(number(row.session_tx_bytes)),
            CsvCell::plain(optional_number(row.last_bytes_per_s)),
            CsvCell::plain(percent(row.utilization_pct, request.options.locale)),
            CsvCell::text(quality_cell(row.utilization_pct)),
            text_cell(row.device_id),
        });
    }
}

void event_log_report(CsvWriter& w, const ReportData& report, const ExportRequest& request) {
    w.write_header(event_columns());
    // The source belongs to the whole report, so its text is built once and repeated in the rows.
    const std::string source = source_text(report.event_source);
    for (const auto& event : report.events) {
        std::optional<std::string> instance;
        // mask_instance_id is called whether masking is on or not and is given the flag; the
        // option named for serials therefore governs instance ids as well.
        if (event.instance_id) instance = masking::mask_instance_id(*event.instance_id, request.options.mask_serials);
        w.write_row({
            CsvCell::plain(time_text(event.timestamp_utc_ms, request)),
            name_cell(event.kind),
            text_cell(event.display_name),
            CsvCell::plain(port_text(event.port_key)),
            optional_text(instance),
            optional_text(event.stable_id),
            CsvCell::plain(source),
        });
    }
}

void diagnostics_report(CsvWriter& w, const ReportData& report, const ExportRequest& request) {
    w.write_header(diagnostics_columns());
    // No findings leave just the header line. The rows follow diagnostics_columns with 11 cells.
    for (const auto& f : report.findings) {
        w.write_row({
            text_cell(f.rule_id),
            name_cell(f.severity),
            CsvCell::plain(state_text(f.state)),
            name_cell(f.confidence),
            optional_text(f.device_id),
            CsvCell::plain(port_text(f.port_key)),
            CsvCell::plain(time_text(f.first_seen_ms, request)),
            CsvCell::plain(time_text(f.last_seen_ms, request)),
            CsvCell::plain(number(f.occurrences)),
            text_cell(f.recommendation_key),
            text_cell(evidence_text(f.evidence)),
        });
    }
}

}  // namespace

// ---- writer -----------------------------------------------------------------

void CsvWriter::field(std::string_view value, bool first) {
    // The delimiter goes before a field and not after it, so a row does not end in one. The caller
    // has to pass `first` for the opening field.
    if (!first) out_ += delimiter_;
    bool quote = false;
    for (const char c : value) {
        // Quoting depends on the delimiter in use: "12,5" stays bare in a semicolon file and would
        // be quoted in a comma file. Line breaks force quotes because they would otherwise end the
        // row.
        if (c == delimiter_ || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        out_ += value;
        return;
    }
    // Quotes inside the value are doubled, so 5" hub is written as "5"" hub".
    out_ += '"';
    for (const char c : value) {
        if (c == '"') out_ += '"';
        out_ += c;
    }
    out_ += '"';
}

// Headers go straight to field without the formula guard; they are fixed texts from the column
// functions.
void CsvWriter::write_header(const std::vector<std::string_view>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) field(texts[i], i == 0);
    out_ += '\n';
}

void CsvWriter::write_row(const std::vector<CsvCell>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const auto& cell = cells[i];
        // The guard runs before quoting, so its apostrophe ends up inside the quotes: with a
        // semicolon delimiter, =A;B becomes "'=A;B". A plain cell skips it, which keeps a negative
        // number a number.
        if (cell.kind == CsvCell::Kind::Text) {
            field(guard_formula(cell.value), i == 0);
        } else {
            field(cell.value, i == 0);
        }
    }
    out_ += '\n';
}

// ---- cells ------------------------------------------------------------------

std::string guard_formula(std::string_view text) {
    // Spreadsheet programs can read a cell as a formula when it starts with one of these
    // characters; the leading apostrophe makes -5 into '-5, which is text. The test for empty has
    // to come first, since front() on an empty view is undefined.
    if (!text.empty()) {
        switch (text.front()) {
            case '=':
            case '+':
            case '-':
            case '@':
            case '\t':
            case '\r': {
                // Built by appending: GCC 12 warns falsely (-Wrestrict) on "'" + std::string at -O2.
                std::string guarded;
                guarded.reserve(text.size() + 1);
                guarded += '\'';
                guarded += text;
                return guarded;
            }
            default:
                break;
        }
    }
    return std::string(text);
}

// Yes and no follow the UI language, not the request's locale. The returned view for a missing
// value points at a constant, so it stays valid after the call.
std::string_view optional_bool(std::optional<bool> value) {
    if (!value) return kDash;
    return *value ? pick("ja", "yes") : pick("nein", "no");
}

std::string quality_word(q::DataQuality quality, const std::optional<std::string>& note) {
    // Available qualities keep their JSON word in both languages and drop the note. Unavailable is
    // translated and gets the note in brackets, for example "not available (reason)".
    if (quality != q::DataQuality::Unavailable) return std::string(pj::json_word(quality));
    std::string out(pick("nicht ermittelbar", "not available"));
    if (note) out += fmt::format(" ({})", *note);
    return out;
}

std::string decimal(double value, int decimals, Locale locale) {
    // to_chars in fixed form rounds the exact binary value correctly, so a
    // half that is exact in binary goes to the even digit.
    std::array<char, 400> buf{};
    // The buffer fits the longest double at one decimal: a sign, 309 digits, the point and one
    // digit make 312 characters. An exact half such as 0.25 at one decimal gives "0.2", and 0.75
    // gives "0.8".
    const auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
    std::string out = ec == std::errc{} ? std::string(buf.data(), end) : std::string("0");
    // to_chars writes a point whatever the process locale is and adds no grouping, so swapping the
    // point is all that German needs.
    if (locale == Locale::De) {
        for (char& c : out)
            if (c == '.') c = ',';
    }
    return out;
}

// Both lists hold 18 headers in the order device_list_report writes its cells. A new column has to
// be added in both languages and in the row, or the values slide under the wrong headers.
std::vector<std::string_view> device_columns() {
    if (kalvera_i18n::is_english()) {
        return {"Name",
                "Vendor",
                "VID",
                "PID",
                "Serial number",
                "Category",
                "Speed",
                "Capable speed",
                "Controller",
                "Port",
                "Depth",
                "Hub type",
                "Type-C",
                "Problem code",
                "Declared draw (mA)",
                "Draw quality",
                "Identity confidence",
                "Stable ID"};
    }
    return {"Name",
            "Hersteller",
            "VID",
            "PID",
            "Seriennummer",
            "Kategorie",
            "Geschwindigkeit",
            "Mögliche Geschwindigkeit",
            "Controller",
            "Port",
            "Tiefe",
            "Hub-Art",
            "Typ-C",
            "Problemcode",
            "Deklarierte Aufnahme (mA)",
            "Qualität der Aufnahme",
            "Identitäts-Konfidenz",
            "Stabile Kennung"};
}

// Has 11 entries. The last seven belong to the budget, and their number is repeated in the dash
// loop of power_report.
std::vector<std::string_view> power_columns() {
    if (kalvera_i18n::is_english()) {
        return {"Hub",
                "Hub type",
                "Self powered",
                "Ports",
                "Budget per port (mA)",
                "Total budget (mA)",
                "Declared load (mA)",
                "Utilization (%)",
                "Utilization quality",
                "Unknown consumers",
                "Hard signals"};
    }
    return {"Hub",
            "Hub-Art",
            "Eigenversorgt",
            "Ports",
            "Budget je Port (mA)",
            "Budget gesamt (mA)",
            "Deklarierte Last (mA)",
            "Auslastung (%)",
            "Qualität der Auslastung",
            "Unbekannte Verbraucher",
            "Harte Signale"};
}

// Laid out in two columns, but read row by row: the ninth header closes the list and matches the
// device id.
std::vector<std::string_view> traffic_columns() {
    if (kalvera_i18n::is_english()) {
        return {"Device",          "Tier",
                "Source",          "Received (bytes)",
                "Sent (bytes)",    "Last rate (bytes/s)",
                "Utilization (%)", "Utilization quality",
                "Stable ID"};
    }
    return {"Gerät",           "Stufe",
            "Quelle",          "Empfangen (Byte)",
            "Gesendet (Byte)", "Letzte Rate (Byte/s)",
            "Auslastung (%)",  "Qualität der Auslastung",
            "Stabile Kennung"};
}

std::vector<std::string_view> event_columns() {
    if (kalvera_i18n::is_english()) return {"Time", "Type", "Device", "Port", "Instance-ID", "Stable ID", "Source"};
    return {"Zeit", "Art", "Gerät", "Port", "Instance-ID", "Stabile Kennung", "Quelle"};
}

std::vector<std::string_view> diagnostics_columns() {
    if (kalvera_i18n::is_english()) {
        return {"Rule",       "Severity",  "State",       "Confidence",     "Device",    "Port",
                "First seen", "Last seen", "Occurrences", "Recommendation", "Data basis"};
    }
    return {"Regel",    "Schweregrad", "Zustand",   "Konfidenz",  "Gerät",         "Port",
            "Erstmals", "Zuletzt",     "Vorkommen", "Empfehlung", "Datengrundlage"};
}

// ---- render -----------------------------------------------------------------

std::expected<std::string, ExportError> render(const ExportRequest& request, const ReportData& data) {
    // Only a masked report needs a key; it is drawn afresh for every export.
    return render(request, data, request.options.mask_serials ? masking::IdKey::random() : masking::IdKey{});
}

std::expected<std::string, ExportError> render(const ExportRequest& request, const ReportData& data,
                                               const masking::IdKey& key) {
    // `report` refers into what `view` holds, so `view` has to live until the end of the function.
    // The checks and row builders below read this view and not `data`.
    const auto view = masking::mask_report_data(data, request.options.mask_serials, key);
    const ReportData& report = *view;

    // Data checks come first: a refused report produces no bytes.
    switch (request.kind) {
        // The device list reads the bus snapshot, so its absence is reported as missing data
        // instead of an empty table.
        case ReportKind::DeviceList:
            if (!report.snapshot) return std::unexpected(ExportError::missing_data(missing::no_snapshot()));
            break;
        case ReportKind::PowerReport:
            if (report.hubs.empty()) return std::unexpected(ExportError::missing_data(missing::no_power()));
            break;
        case ReportKind::TrafficReport:
            if (report.traffic_rows.empty()) return std::unexpected(ExportError::missing_data(missing::no_traffic()));
            break;
        // An empty event or finding list is not refused; the result is the byte order mark and the
        // header line.
        case ReportKind::EventLog:
        case ReportKind::DiagnosticsReport:
            break;
        case ReportKind::DeviceDetail:
        case ReportKind::Topology:
        case ReportKind::SystemSnapshot:
            // The kind decides whether CSV is possible; the request's format is just carried into
            // the error.
            return std::unexpected(ExportError::unsupported(request.kind, request.format));
    }

    // The UTF-8 byte order mark, which lets spreadsheet programs recognise the encoding of umlauts
    // and the dash.
    std::string out = "\xEF\xBB\xBF";
    out.reserve(4096);
    // German decimals contain a comma, so De separates fields with a semicolon; with a comma, a
    // value such as "12,5" would need quotes.
    CsvWriter w(out, request.options.locale == Locale::De ? ';' : ',');
    switch (request.kind) {
        case ReportKind::DeviceList:
            device_list_report(w, report, request);
            break;
        case ReportKind::PowerReport:
            power_report(w, report, request);
            break;
        case ReportKind::TrafficReport:
            traffic_report(w, report, request);
            break;
        case ReportKind::EventLog:
            event_log_report(w, report, request);
            break;
        case ReportKind::DiagnosticsReport:
            diagnostics_report(w, report, request);
            break;
        // Kinds without a CSV form have already returned from the switch above.
        default:
            break;
    }
    return out;
}

}  // namespace kalvera_export::csv_out
