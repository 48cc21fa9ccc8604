/*
 * Steps the frame sequence number and writes traffic metrics and telemetry frames as JSON. A frame
 * is an envelope: its own number and send time, followed by the traffic and power data it carries.
 */
#include "kalvera_platform/types/traffic.hpp"

#include "kalvera_platform/json/text_sink.hpp"
#include "kalvera_platform/json/tree_sink.hpp"
#include "kalvera_platform/saturating.hpp"

namespace kalvera_platform::types::traffic {

// Saturates at the largest 64-bit value instead of wrapping to 0, so the number never goes
// backwards; once there, it repeats. Below that, 41 gives 42.
std::uint64_t next_frame_seq(std::uint64_t seq) noexcept { return sat_add(seq, std::uint64_t{1}); }

template <class Sink>
void write_json(Sink& sink, const TrafficMetrics& value) {
    sink.begin_object();
    json::field(sink, "deviceId", value.device_id);
    json::field(sink, "windowStartMs", value.window_start_ms);
    json::field(sink, "rxBytes", value.rx_bytes);
    json::field(sink, "txBytes", value.tx_bytes);
    // Utilization is written beside its quality and source, so a reader can judge the figure.
    json::field(sink, "utilizationPct", value.utilization_pct);
    json::field(sink, "quality", value.quality);
    json::field(sink, "source", value.source);
    json::field(sink, "activity", value.activity);
    json::field(sink, "tier", value.tier);
    json::field(sink, "nominal", value.nominal);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const TelemetryFrame& value) {
    sink.begin_object();
    json::field(sink, "seq", value.seq);
    json::field(sink, "sentAtMs", value.sent_at_ms);
    json::field(sink, "traffic", value.traffic);
    json::field(sink, "power", value.power);
    json::field(sink, "tierActive", value.tier_active);
    sink.end_object();
}

KALVERA_JSON_INSTANTIATE(TrafficMetrics);
KALVERA_JSON_INSTANTIATE(TelemetryFrame);

}  // namespace kalvera_platform::types::traffic
