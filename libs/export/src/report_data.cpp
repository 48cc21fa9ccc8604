/*
 * Fills a ReportData step by step: fresh sets host and time, and each with_ method moves one
 * section in and hands the object on. They work only on temporaries or moved objects, as in
 * ReportData::fresh(host, ms).with_events(list, total).
 */
#include "kalvera_export/report_data.hpp"

#include <algorithm>

namespace kalvera_export {

ReportData ReportData::fresh(HostInfo host, std::int64_t generated_at_ms) {
    ReportData data;
    data.host = std::move(host);
    data.generated_at_ms = generated_at_ms;
    return data;
}

ReportData ReportData::with_power(std::optional<kalvera_platform::types::power::SystemPowerFacts> system,
                                  std::vector<kalvera_platform::types::power::HubPowerFacts> hub_facts) && {
    system_power = std::move(system);
    hubs = std::move(hub_facts);
    return std::move(*this);
}

ReportData ReportData::with_events(std::vector<kalvera_platform::events::DeviceEvent> list, std::uint64_t total) && {
    // The total is never below the number of listed events: 3 events with total 0 give 3, with
    // total 500 they give 500. The size must be read before the list is moved away.
    events_total = std::max<std::uint64_t>(total, list.size());
    events = std::move(list);
    return std::move(*this);
}

ReportData ReportData::with_traffic(std::vector<TrafficReportRow> rows, std::vector<TopTalkerRow> talkers) && {
    traffic_rows = std::move(rows);
    top_talkers = std::move(talkers);
    return std::move(*this);
}

ReportData ReportData::with_findings(std::vector<kalvera_platform::types::diagnostics::DiagnosticFinding> list) && {
    findings = std::move(list);
    return std::move(*this);
}

ReportData ReportData::with_snapshot(kalvera_platform::types::topology::BusSnapshot bus) && {
    snapshot = std::move(bus);
    return std::move(*this);
}

}  // namespace kalvera_export
