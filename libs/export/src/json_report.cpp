/*
 * Turns an export request and its collected data into one JSON document, or into an error when the
 * data the chosen report kind needs is absent. Rendering first takes a view of the data through
 * the masking step, and every report kind reads that view instead of the original. Each kind runs
 * its checks, then writes a shared envelope, then its own body into the same top-level object.
 * Record lists become JSON trees whose floats are widened and whose identifying strings are masked
 * by key name, while device lists are streamed field by field and snapshots are inserted as
 * already rendered text.
 */
#include "kalvera_export/json_report.hpp"

#include <cmath>
#include <optional>

#include "doc_writer.hpp"
#include "kalvera_export/files.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/base64.hpp"
#include "kalvera_platform/json/text_sink.hpp"
#include "kalvera_platform/json/tree.hpp"

namespace kalvera_export::json {

namespace pj = kalvera_platform::json;
using kalvera_core::flatten::FlatDevice;
using Json = nlohmann::json;

namespace {

// The tree sink keeps a 32-bit float as the double of its shortest text; every
// float of the converted records is 32-bit, so the float is recovered exactly
// and widened, as reports write it.
void widen_floats(Json& tree) {
    if (tree.is_number_float()) {
        // For a 32-bit 0.1 the tree holds the double 0.1; narrowing gives back the original float,
        // and widening that yields about 0.10000000149.
        tree = static_cast<double>(static_cast<float>(tree.get<double>()));
    } else if (tree.is_structured()) {
        // Range iteration over a JSON object visits its values, so arrays and objects share this
        // loop. Integers, strings, booleans and null match neither branch and stay as they are.
        for (auto& element : tree) widen_floats(element);
    }
}

template <class Record>
Json value_of(const Record& record) {
    Json tree = pj::to_tree(record);
    widen_floats(tree);
    return tree;
}

template <class Record>
Json array_of(const std::vector<Record>& records, bool mask) {
    // Starting from an explicit array makes an empty record list come out as [] and not as null.
    Json out = Json::array();
    for (const auto& record : records) out.push_back(masked_value(record, mask));
    return out;
}

std::string_view source_label(EventSource source) {
    return source == EventSource::Session
               ? kalvera_i18n::pick("Ereignisse dieser Sitzung (Ringpuffer)", "Events of this session (ring buffer)")
               : kalvera_i18n::pick("Ereignisse aus der Datenhaltung", "Events from data storage");
}

// Records written directly as pretty text by their own routine.
template <class Record>
std::string pretty(const Record& record) {
    pj::TextSink sink(pj::TextSink::Style::Pretty);
    pj::put(sink, record);
    return sink.take();
}

// Builds the power section of the system snapshot. Unlike the standalone power report, it accepts
// an empty hub list, and a missing system record becomes null so that the key is still there.
// nlohmann::json keeps object keys sorted, so "hubs" precedes "system" in the tree whatever the
// order of assignment.
Json power_body(bool mask, const ReportData& data) {
    Json body = Json::object();
    body["system"] = data.system_power ? value_of(*data.system_power) : Json(nullptr);
    body["hubs"] = array_of(data.hubs, mask);
    return body;
}

Json traffic_body(bool mask, const ReportData& data) {
    Json body = Json::object();
    body["rows"] = array_of(data.traffic_rows, mask);
    body["topTalkers"] = array_of(data.top_talkers, mask);
    return body;
}

Json event_body(bool mask, const ReportData& data) {
    Json body = Json::object();
    body["source"] = pj::json_word(data.event_source);
    body["sourceLabel"] = source_label(data.event_source);
    body["total"] = data.events_total;
    // Compares the events held with the reported total: 500 held out of 1200 gives true, equal
    // numbers give false.
    body["truncated"] = data.events.size() < data.events_total;
    body["events"] = array_of(data.events, mask);
    return body;
}

Json diagnostics_body(bool mask, const ReportData& data) {
    Json body = Json::object();
    body["findings"] = array_of(data.findings, mask);
    return body;
}

// Expects entry.row to be non-null and its row still alive. Serial number and hub instance id come
// from the entry and not from the row, because device_entries has applied the masking choice to
// the entry's copies.
void write_entry(DocWriter& w, const DeviceEntry& entry) {
    const FlatDevice& row = *entry.row;
    const auto& d = row.device;
    w.begin_object();
    pj::field(w, "stableId", d.stable_id);
    pj::field(w, "identityConfidence", pj::enumerator_name(d.identity_confidence));
    pj::field(w, "displayName", row.display_name);
    pj::field(w, "vendorName", row.vendor_name);
    pj::field(w, "vid", d.vid);
    pj::field(w, "pid", d.pid);
    pj::field(w, "serialNumber", entry.serial_number);
    pj::field(w, "category", pj::enumerator_name(row.category));
    pj::field(w, "speed", d.speed);
    pj::field(w, "capableSpeed", d.capable_speed);
    pj::field(w, "usb4Tunneled", d.usb4_tunneled);
    pj::field(w, "isHub", d.is_hub);
    pj::field(w, "isComposite", d.is_composite);
    pj::field(w, "controllerId", row.controller_id);
    pj::field(w, "controllerName", row.controller_name);
    pj::field(w, "hubInstanceId", entry.hub_instance_id);
    pj::field(w, "portPath", row.port_key.port_chain_dotted());
    pj::field(w, "depth", row.depth);
    pj::field(w, "isTypeC", row.is_type_c);
    pj::field(w, "problemCode", d.problem_code);
    pj::field(w, "declaredMaxMa", d.power.declared_max_ma);
    // The key is left out altogether unless device_entries filled in the descriptor.
    if (entry.raw_descriptor_base64) pj::field(w, "rawDeviceDescriptorBase64", *entry.raw_descriptor_base64);
    w.end_object();
}

void write_entries(DocWriter& w, const std::vector<DeviceEntry>& entries) {
    w.begin_array();
    for (const auto& entry : entries) write_entry(w, entry);
    w.end_array();
}

// The envelope's six entries; the body's follow in the same object.
void write_envelope(DocWriter& w, const ExportRequest& request, const ReportData& data) {
    // The caller must already have opened the top-level object, and each key call must be followed
    // by exactly one value.
    w.key("schemaVersion");
    w.string_value(kSchemaVersion);
    pj::field(w, "kind", request.kind);
    pj::field(w, "generatedAt", timestamp_iso(data.generated_at_ms, request.options.timezone_offset_minutes));
    pj::field(w, "generatedAtMs", data.generated_at_ms);
    w.key("host");
    w.begin_object();
    pj::field(w, "appVersion", data.host.app_version);
    pj::field(w, "channel", data.host.channel);
    pj::field(w, "osVersion", data.host.os_version);
    pj::field(w, "mockBackend", data.host.mock_backend);
    pj::field(w, "fixture", data.host.fixture);
    // Closing the host object here puts serialsMasked back at the top level, next to the keys of
    // the report body.
    w.end_object();
    pj::field(w, "serialsMasked", request.options.mask_serials);
}

}  // namespace

// Rewrites the tree in place, choosing what to mask by key name at any depth, so it works for
// every record type without knowing its structure. A renamed JSON key would no longer match here.
void mask_tree(Json& tree) {
    if (tree.is_array()) {
        for (auto& element : tree) mask_tree(element);
        return;
    }
    if (!tree.is_object()) return;
    for (auto& [key, value] : tree.items()) {
        // Only strings are masked. A null under one of these keys falls through to the recursive
        // call, which returns at once for anything that is neither array nor object.
        if (value.is_string()) {
            const auto& text = value.get_ref<const std::string&>();
            if (key == "serialNumber") {
                value = masking::mask_serial(text);
                continue;
            }
            if (key == "instanceId" || key == "hubInstanceId") {
                // The flag is fixed to true because masked_value starts this walk only when
                // masking is on; device_entries passes its own flag instead.
                value = masking::mask_instance_id(text, true);
                continue;
            }
            if (key == "containerId") {
                value = masking::mask_container_id(text);
                continue;
            }
        }
        mask_tree(value);
    }
}

template <class Record>
Json masked_value(const Record& record, bool mask) {
    // Masking works on this freshly built tree, so the caller's record is not changed.
    Json tree = value_of(record);
    if (mask) mask_tree(tree);
    return tree;
}

// The template body lives in this source file, so other translation units can link only against
// the record types instantiated here. Using another type elsewhere needs its own line.
template Json masked_value(const kalvera_platform::types::power::HubPowerFacts&, bool);
template Json masked_value(const TrafficReportRow&, bool);
template Json masked_value(const TopTalkerRow&, bool);
template Json masked_value(const kalvera_platform::events::DeviceEvent&, bool);
template Json masked_value(const kalvera_platform::types::diagnostics::DiagnosticFinding&, bool);
template Json masked_value(const kalvera_platform::types::device::UsbDevice&, bool);

// Produces one entry per row, in the same order. Entries point into rows without owning them, so
// rows must outlive the result and must not be resized meanwhile; render keeps both as locals side
// by side.
std::vector<DeviceEntry> device_entries(const std::vector<FlatDevice>& rows, bool mask, const ExportRequest& request) {
    std::vector<DeviceEntry> entries;
    entries.reserve(rows.size());
    for (const auto& row : rows) {
        DeviceEntry entry;
        entry.row = &row;
        entry.serial_number = row.device.serial_number;
        // A device without a serial number keeps the empty optional, so absence stays
        // distinguishable from a masked value.
        if (mask && entry.serial_number) entry.serial_number = masking::mask_serial(*entry.serial_number);
        entry.hub_instance_id = masking::mask_instance_id(row.hub_instance_id, mask);
        if (request.options.include_raw_descriptors)
            entry.raw_descriptor_base64 = kalvera_platform::base64(row.device.descriptor.raw);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::expected<std::string, ExportError> render(const ExportRequest& request, const ReportData& data) {
    // Only a masked report needs a key; it is drawn afresh for every export.
    return render(request, data, request.options.mask_serials ? masking::IdKey::random() : masking::IdKey{});
}

std::expected<std::string, ExportError> render(const ExportRequest& request, const ReportData& data,
                                               const masking::IdKey& key) {
    const bool mask = request.options.mask_serials;
    // The same key serves this view and the id lookup for a single device below. With differing
    // keys, the wanted id could not be relied on to match a row.
    const auto view = masking::mask_report_data(data, mask, key);
    // Reached through view, which therefore has to stay in scope until rendering ends.
    const ReportData& d = *view;

    DocWriter w;
    w.reserve(4096);
    w.begin_object();
    // Each case calls this once, after its last check and before its first key, so that the
    // envelope leads the document. Error returns after begin_object are harmless to the caller, as
    // the half-written text is dropped with the local writer.
    const auto envelope = [&] { write_envelope(w, request, d); };

    // There is no default: a kind without a case would leave an empty object, lacking even the
    // envelope.
    switch (request.kind) {
        case ReportKind::DeviceList: {
            if (!d.snapshot) return std::unexpected(ExportError::missing_data(missing::no_snapshot()));
            const auto rows = kalvera_core::flatten::flatten_devices(*d.snapshot);
            const auto entries = device_entries(rows, mask, request);
            // Size estimate to limit regrowth while streaming: ten devices ask for 1024 + 12000 =
            // 13024.
            w.reserve(1024 + rows.size() * 1200);
            envelope();
            w.key("devices");
            write_entries(w, entries);
            break;
        }
        case ReportKind::DeviceDetail: {
            if (!d.snapshot) return std::unexpected(ExportError::missing_data(missing::no_snapshot()));
            const auto* scope = request.scope.device();
            if (scope == nullptr) return std::unexpected(ExportError::missing_data(missing::no_device()));
            // A masked view carries keyed ids; the page names the device by its own.
            const std::string wanted = mask ? key.keyed_id(scope->device_id) : scope->device_id;
            const auto rows = kalvera_core::flatten::flatten_devices(*d.snapshot);
            const FlatDevice* found = nullptr;
            for (const auto& row : rows) {
                if (row.device.stable_id == wanted) {
                    found = &row;
                    break;
                }
            }
            // The error names the id from the request, not the keyed form used for the search.
            if (found == nullptr) return std::unexpected(ExportError::device_not_in_snapshot(scope->device_id));
            const Json device = masked_value(found->device, mask);
            envelope();
            w.key("device");
            w.tree_value(device);
            break;
        }
        case ReportKind::Topology: {
            if (!d.snapshot) return std::unexpected(ExportError::missing_data(missing::no_snapshot()));
            envelope();
            w.key("snapshot");
            // The snapshot bypasses the tree, so mask_tree never sees it; whatever masking it
            // shows was already applied in the view.
            w.pretty_value(pretty(*d.snapshot));
            break;
        }
        case ReportKind::SystemSnapshot: {
            // Only the snapshot is required here. Empty hubs, traffic, events or findings give
            // empty arrays, whereas the standalone power and traffic reports reject empty hubs or
            // rows.
            if (!d.snapshot) return std::unexpected(ExportError::missing_data(missing::no_snapshot()));
            const auto rows = kalvera_core::flatten::flatten_devices(*d.snapshot);
            const auto entries = device_entries(rows, mask, request);
            envelope();
            w.key("snapshot");
            w.pretty_value(pretty(*d.snapshot));
            w.key("devices");
            write_entries(w, entries);
            w.key("power");
            w.tree_value(power_body(mask, d));
            w.key("traffic");
            w.tree_value(traffic_body(mask, d));
            w.key("events");
            w.tree_value(event_body(mask, d));
            w.key("diagnostics");
            w.tree_value(diagnostics_body(mask, d));
            break;
        }
        case ReportKind::PowerReport: {
            // Hubs decide whether there is a report: a system power record alone is not enough.
            if (d.hubs.empty()) return std::unexpected(ExportError::missing_data(missing::no_power()));
            const Json hubs = array_of(d.hubs, mask);
            envelope();
            w.key("system");
            if (d.system_power) {
                w.pretty_value(pretty(*d.system_power));
            } else {
                w.null_value();
            }
            w.key("hubs");
            w.tree_value(hubs);
            break;
        }
        case ReportKind::TrafficReport: {
            // Top talkers without traffic rows still count as missing data.
            if (d.traffic_rows.empty()) return std::unexpected(ExportError::missing_data(missing::no_traffic()));
            const Json rows = array_of(d.traffic_rows, mask);
            const Json talkers = array_of(d.top_talkers, mask);
            envelope();
            w.key("rows");
            w.tree_value(rows);
            w.key("topTalkers");
            w.tree_value(talkers);
            break;
        }
        case ReportKind::EventLog: {
            // An empty log is a valid report. No events held with a total of 5 gives an empty
            // array and truncated set to true.
            const Json events = array_of(d.events, mask);
            envelope();
            // Same five fields as event_body, but written straight into the top-level object after
            // the envelope instead of being nested under "events".
            pj::field(w, "source", d.event_source);
            pj::field(w, "sourceLabel", source_label(d.event_source));
            pj::field(w, "total", d.events_total);
            pj::field(w, "truncated", d.events.size() < d.events_total);
            w.key("events");
            w.tree_value(events);
            break;
        }
        case ReportKind::DiagnosticsReport: {
            // No findings is a valid outcome too, and renders as an empty array.
            const Json findings = array_of(d.findings, mask);
            envelope();
            w.key("findings");
            w.tree_value(findings);
            break;
        }
    }
    // Closes the object opened before the switch, so no case may close it itself.
    w.end_object();
    return w.take();
}

}  // namespace kalvera_export::json
