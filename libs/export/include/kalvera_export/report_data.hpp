/*
 * Holds the plain values a report is rendered from, together with the JSON form of its two row
 * types and of the event source. A report starts from fresh() and is filled by with_ calls. Those
 * calls are rvalue-qualified, so they chain on a temporary, and a named report has to be passed
 * through std::move first. A part that was never supplied stays an empty optional or an empty
 * list, which lets a renderer tell missing data from data it can print.
 */
#pragma once

// Everything a renderer may put into a report, gathered once per export.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_platform/events.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/quality.hpp"
#include "kalvera_platform/types/diagnostics.hpp"
#include "kalvera_platform/types/hub_power.hpp"
#include "kalvera_platform/types/power.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_export {

// The application and host block of every report.
struct HostInfo {
    std::string app_version;
    std::string channel;
    std::string os_version;
    bool mock_backend = false;
    std::optional<std::string> fixture;
    friend bool operator==(const HostInfo&, const HostInfo&) = default;
};

// Where the events of a report came from.
enum class EventSource : std::uint8_t { Session, Storage };

struct TopTalkerRow {
    std::string device_id;
    std::string display_name;
    std::uint64_t bytes_per_s = 0;
    std::uint64_t rx_bytes_per_s = 0;
    std::uint64_t tx_bytes_per_s = 0;
    friend bool operator==(const TopTalkerRow&, const TopTalkerRow&) = default;
};

// One device's line in the traffic report. The names and texts arrive ready to print; the CSV
// writer adds no translation to them.
struct TrafficReportRow {
    std::string device_id;
    std::string display_name;
    std::string tier;
    // The CSV report prints this text in the column headed "Source" / "Quelle".
    std::string explanation;
    std::uint64_t session_rx_bytes = 0;
    std::uint64_t session_tx_bytes = 0;
    // Empty means no rate is known, which the CSV shows as a dash; a measured 0 is printed as 0.
    std::optional<std::uint64_t> last_bytes_per_s;
    kalvera_platform::quality::Qualified<float> utilization_pct;
    friend bool operator==(const TrafficReportRow&, const TrafficReportRow&) = default;
};

struct ReportData {
    HostInfo host;
    // Without a snapshot the CSV device list is refused as missing data.
    std::optional<kalvera_platform::types::topology::BusSnapshot> snapshot;
    std::optional<kalvera_platform::types::power::SystemPowerFacts> system_power;
    std::vector<kalvera_platform::types::power::HubPowerFacts> hubs;
    std::vector<TrafficReportRow> traffic_rows;
    std::vector<TopTalkerRow> top_talkers;
    std::vector<kalvera_platform::events::DeviceEvent> events;
    std::vector<kalvera_platform::types::diagnostics::DiagnosticFinding> findings;
    std::int64_t generated_at_ms = 0;
    std::uint64_t events_total = 0;  // never fewer than events.size() once set by with_events
    // The parameters of with_events do not carry the source, so events read from storage need this
    // field set separately.
    EventSource event_source = EventSource::Session;

    // A fresh report: the host block and the generation time, nothing else.
    [[nodiscard]] static ReportData fresh(HostInfo host, std::int64_t generated_at_ms);

    [[nodiscard]] ReportData with_power(std::optional<kalvera_platform::types::power::SystemPowerFacts> system,
                                        std::vector<kalvera_platform::types::power::HubPowerFacts> hub_facts) &&;
    // eventsTotal becomes the larger of `total` and the number of events.
    [[nodiscard]] ReportData with_events(std::vector<kalvera_platform::events::DeviceEvent> list,
                                         std::uint64_t total) &&;
    [[nodiscard]] ReportData with_traffic(std::vector<TrafficReportRow> rows, std::vector<TopTalkerRow> talkers) &&;
    [[nodiscard]] ReportData with_findings(
        std::vector<kalvera_platform::types::diagnostics::DiagnosticFinding> list) &&;
    // Takes a snapshot by value, not an optional: a caller that has none leaves this call out and
    // `snapshot` stays empty.
    [[nodiscard]] ReportData with_snapshot(kalvera_platform::types::topology::BusSnapshot bus) &&;

    // Compares the generation time too, so the same data gathered at two different moments is not
    // equal.
    friend bool operator==(const ReportData&, const ReportData&) = default;
};

// The field calls run in declaration order and fix the key order of the output. The keys are
// spelled out here, so renaming a member leaves the JSON unchanged.
template <class Sink>
void write_json(Sink& sink, const TopTalkerRow& row) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "deviceId", row.device_id);
    json::field(sink, "displayName", row.display_name);
    json::field(sink, "bytesPerS", row.bytes_per_s);
    json::field(sink, "rxBytesPerS", row.rx_bytes_per_s);
    json::field(sink, "txBytesPerS", row.tx_bytes_per_s);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const TrafficReportRow& row) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "deviceId", row.device_id);
    json::field(sink, "displayName", row.display_name);
    json::field(sink, "tier", row.tier);
    json::field(sink, "explanation", row.explanation);
    json::field(sink, "sessionRxBytes", row.session_rx_bytes);
    json::field(sink, "sessionTxBytes", row.session_tx_bytes);
    // Handed over as an optional, so the field writer and not this function decides how a missing
    // rate looks.
    json::field(sink, "lastBytesPerS", row.last_bytes_per_s);
    json::field(sink, "utilizationPct", row.utilization_pct);
    sink.end_object();
}

}  // namespace kalvera_export

// Stands outside kalvera_export because a specialization has to be declared in a namespace that
// encloses the primary template. A new EventSource value needs a row here to have its words.
template <>
struct kalvera_platform::json::EnumTable<kalvera_export::EventSource> {
    using E = kalvera_export::EventSource;
    static constexpr std::string_view type_name = "EventSource";
    static constexpr EnumWord<E> words[] = {
        {E::Session, "session", "Session"},
        {E::Storage, "storage", "Storage"},
    };
};
