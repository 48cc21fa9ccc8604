/*
 * Writes the results of a history import as JSON and supplies the message for systems without that
 * import. The write_json overloads cover the summary counts, a single connection span and a device
 * with its spans; import_result_text hands the whole result to json::to_compact.
 */
#include "kalvera_core/history/import_summary.hpp"

#include "kalvera_platform/json/text_sink.hpp"
#include "kalvera_platform/json/tree_sink.hpp"

namespace kalvera_core::history {

namespace json = kalvera_platform::json;

template <class Sink>
void write_json(Sink& sink, const ImportSummary& value) {
    sink.begin_object();
    json::field(sink, "observations", value.observations);
    json::field(sink, "devices", value.devices);
    json::field(sink, "withStableId", value.with_stable_id);
    json::field(sink, "spans", value.spans);
    json::field(sink, "withoutDuration", value.without_duration);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const ImportedSpan& value) {
    sink.begin_object();
    json::field(sink, "connectedAtMs", value.connected_at_ms);
    json::field(sink, "disconnectedAtMs", value.disconnected_at_ms);
    json::field(sink, "origin", value.origin);
    sink.end_object();
}

// The spans member goes through json::field like the scalar members, so its elements are written
// by their own overload and their format is changed there.
template <class Sink>
void write_json(Sink& sink, const ImportedDevice& value) {
    sink.begin_object();
    json::field(sink, "stableId", value.stable_id);
    json::field(sink, "instanceId", value.instance_id);
    json::field(sink, "vid", value.vid);
    json::field(sink, "pid", value.pid);
    json::field(sink, "displayName", value.display_name);
    json::field(sink, "firstInstallMs", value.first_install_ms);
    json::field(sink, "lastArrivalMs", value.last_arrival_ms);
    json::field(sink, "lastRemovalMs", value.last_removal_ms);
    json::field(sink, "spans", value.spans);
    json::field(sink, "origin", value.origin);
    sink.end_object();
}

// Other translation units link against these instantiations, because the template bodies are
// visible only in this .cpp.
KALVERA_JSON_INSTANTIATE(ImportSummary);
KALVERA_JSON_INSTANTIATE(ImportedSpan);
KALVERA_JSON_INSTANTIATE(ImportedDevice);

std::string import_result_text(const ImportResult& result) { return json::to_compact(result); }

// Both texts are string literals with static storage, so the caller gets a view without an
// allocation.
std::string_view import_not_available_text(kalvera_i18n::UiLanguage lang) noexcept {
    return kalvera_i18n::pick(lang, "Den Historienimport gibt es auf diesem System nicht.",
                              "History import is not available on this system.");
}

}  // namespace kalvera_core::history
