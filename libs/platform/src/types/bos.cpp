/*
 * Writes the BOS types as JSON objects, copying each member under a fixed camelCase key without
 * converting or checking it. BosInfo is the outermost value: its billboard holds the VCONN power
 * and the list of alternate modes, each with a writer of its own. The keys are what readers of the
 * JSON see, so a member can be renamed freely but a key can't.
 */
#include "kalvera_platform/types/bos.hpp"

#include "kalvera_platform/json/tree_sink.hpp"

namespace kalvera_platform::types::bos {

template <class Sink>
void write_json(Sink& sink, const BosPdCapability& value) {
    sink.begin_object();
    json::field(sink, "bmAttributes", value.bm_attributes);
    sink.end_object();
}

// The numbers go out as stored, so the members must already be in the units their keys name.
template <class Sink>
void write_json(Sink& sink, const BosPdConsumer& value) {
    sink.begin_object();
    json::field(sink, "minVoltageMv", value.min_voltage_mv);
    json::field(sink, "maxVoltageMv", value.max_voltage_mv);
    json::field(sink, "maxOperatingPowerMw", value.max_operating_power_mw);
    json::field(sink, "peakOperatingPowerMw", value.peak_operating_power_mw);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const VconnPower& value) {
    sink.begin_object();
    json::field(sink, "raw", value.raw);
    json::field(sink, "milliwatts", value.milliwatts);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const BillboardAltMode& value) {
    sink.begin_object();
    json::field(sink, "svid", value.svid);
    json::field(sink, "alternateModeIndex", value.alternate_mode_index);
    json::field(sink, "svidName", value.svid_name);
    json::field(sink, "state", value.state);
    sink.end_object();
}

// numberOfAlternateModes comes from its own member and isn't counted from modes, so the two can
// differ.
template <class Sink>
void write_json(Sink& sink, const BillboardInfo& value) {
    sink.begin_object();
    json::field(sink, "numberOfAlternateModes", value.number_of_alternate_modes);
    json::field(sink, "preferredAlternateMode", value.preferred_alternate_mode);
    json::field(sink, "vconnPower", value.vconn_power);
    json::field(sink, "modes", value.modes);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const BosInfo& value) {
    sink.begin_object();
    json::field(sink, "usb2LpmCapable", value.usb2_lpm_capable);
    json::field(sink, "ssSpeedsSupported", value.ss_speeds_supported);
    json::field(sink, "sspMaxLaneSpeedGbps", value.ssp_max_lane_speed_gbps);
    json::field(sink, "sspMaxLaneCount", value.ssp_max_lane_count);
    json::field(sink, "pd", value.pd);
    json::field(sink, "pdConsumer", value.pd_consumer);
    json::field(sink, "billboard", value.billboard);
    json::field(sink, "raw", value.raw);
    sink.end_object();
}

// The template bodies are visible only in this .cpp, so a new type needs its line here before
// other source files can link to its writer.
KALVERA_JSON_INSTANTIATE(BosPdCapability);
KALVERA_JSON_INSTANTIATE(BosPdConsumer);
KALVERA_JSON_INSTANTIATE(VconnPower);
KALVERA_JSON_INSTANTIATE(BillboardAltMode);
KALVERA_JSON_INSTANTIATE(BillboardInfo);
KALVERA_JSON_INSTANTIATE(BosInfo);

}  // namespace kalvera_platform::types::bos
