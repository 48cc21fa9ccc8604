/*
 * Writes a USB4 snapshot as nested JSON, from the snapshot down through domains to routers with
 * their ports and adapters, and to peers. Link speed and width share one tagged form that keeps
 * the raw number of an unknown value. Availability goes through a small table that supplies both
 * its JSON word and its enumerator name. The writers are templates defined here, so the
 * instantiations at the end must cover each type that other sources write.
 */
#include "kalvera_platform/types/usb4.hpp"

#include "kalvera_platform/json/text_sink.hpp"
#include "kalvera_platform/json/tree_sink.hpp"

namespace kalvera_platform::types::usb4 {

namespace {

// One row per availability value: the word used in JSON and the name of the enumerator, which
// differ in the case of the first letter.
struct AvailabilityText {
    Usb4Availability value;
    std::string_view word;
    std::string_view name;
};

// Rows are found by comparing the value, so their order is free. An enumerator without a row
// yields empty text from both lookups and no build error.
constexpr AvailabilityText kAvailability[] = {
    {Usb4Availability::Available, "available", "Available"},
    {Usb4Availability::NoUsb4Hardware, "noUsb4Hardware", "NoUsb4Hardware"},
    {Usb4Availability::FeatureFlagOff, "featureFlagOff", "FeatureFlagOff"},
    {Usb4Availability::NotImplemented, "notImplemented", "NotImplemented"},
};

// {"kind":"<word>"} or, for an unknown value, {"kind":"unknown","raw":n}.
template <class Sink, class Tagged>
void write_kind(Sink& sink, const Tagged& value) {
    sink.begin_object();
    json::field(sink, "kind", value.kind);
    // The raw number is written only for Unknown, where the word alone would lose what was read. A
    // type passed here needs kind, raw and a nested Kind with an Unknown enumerator.
    if (value.kind == Tagged::Kind::Unknown) json::field(sink, "raw", value.raw);
    sink.end_object();
}

}  // namespace

// The result views a string literal, so it stays valid for the whole run. NotImplemented gives
// "notImplemented"; a value outside the table gives an empty view.
std::string_view state_word(Usb4Availability value) noexcept {
    for (const auto& t : kAvailability)
        if (t.value == value) return t.word;
    return {};
}

// Same lookup as state_word, but NotImplemented gives "NotImplemented".
std::string_view enumerator_name(Usb4Availability value) noexcept {
    for (const auto& t : kAvailability)
        if (t.value == value) return t.name;
    return {};
}

// Names the kind alone, so all unknown speeds share one name; the raw number is found only in the
// JSON form.
std::string_view enumerator_name(const Usb4LinkSpeed& value) noexcept { return json::enumerator_name(value.kind); }

std::string_view enumerator_name(const Usb4LinkWidth& value) noexcept { return json::enumerator_name(value.kind); }

template <class Sink>
void write_json(Sink& sink, const Usb4LinkSpeed& value) {
    write_kind(sink, value);
}

template <class Sink>
void write_json(Sink& sink, const Usb4LinkWidth& value) {
    write_kind(sink, value);
}

template <class Sink>
void write_json(Sink& sink, Usb4Availability value) {
    sink.begin_object();
    // Wrapped in an object instead of written as a bare word: NoUsb4Hardware becomes
    // {"state":"noUsb4Hardware"}.
    json::field(sink, "state", state_word(value));
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const Usb4Port& value) {
    sink.begin_object();
    json::field(sink, "isDfp", value.is_dfp);
    json::field(sink, "lane0AdapterNumber", value.lane0_adapter_number);
    json::field(sink, "lane1AdapterNumber", value.lane1_adapter_number);
    json::field(sink, "supportedSpeeds", value.supported_speeds);
    json::field(sink, "currentSpeed", value.current_speed);
    json::field(sink, "negotiatedWidth", value.negotiated_width);
    json::field(sink, "targetSpeed", value.target_speed);
    json::field(sink, "laneBonded", value.lane_bonded);
    json::field(sink, "tbt3CompatibleMode", value.tbt3_compatible_mode);
    json::field(sink, "downstreamTopologyId", value.downstream_topology_id);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const Usb4Adapter& value) {
    sink.begin_object();
    json::field(sink, "kind", value.kind);
    json::field(sink, "adapterNumber", value.adapter_number);
    // The raw type is written for each adapter, not just for unknown kinds, unlike the raw number
    // in write_kind.
    json::field(sink, "adapterTypeRaw", value.adapter_type_raw);
    json::field(sink, "isTunneled", value.is_tunneled);
    json::field(sink, "isDownstream", value.is_downstream);
    // The DisplayPort and USB3 fields are written without looking at the kind, so the set of keys
    // is the same for each adapter.
    json::field(sink, "dpMaxLinkRate", value.dp_max_link_rate);
    json::field(sink, "dpMaxLinkCount", value.dp_max_link_count);
    json::field(sink, "usb3ActualLinkRate", value.usb3_actual_link_rate);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const Usb4Router& value) {
    sink.begin_object();
    json::field(sink, "domainId", value.domain_id);
    json::field(sink, "topologyId", value.topology_id);
    json::field(sink, "deviceInstancePath", value.device_instance_path);
    json::field(sink, "vendorId", value.vendor_id);
    json::field(sink, "productId", value.product_id);
    json::field(sink, "vendorName", value.vendor_name);
    json::field(sink, "modelName", value.model_name);
    json::field(sink, "uuid", value.uuid);
    json::field(sink, "firmwareVersion", value.firmware_version);
    // Ports and adapters are separate lists; the lane adapter numbers in a port and the
    // adapterNumber of an adapter are both written, so a reader can compare them.
    json::field(sink, "ports", value.ports);
    json::field(sink, "adapters", value.adapters);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const Usb4Peer& value) {
    sink.begin_object();
    json::field(sink, "domainId", value.domain_id);
    json::field(sink, "lane0AdapterNumber", value.lane0_adapter_number);
    // Both ends of the link are identified by UUID, while domainId is the same key that the
    // enclosing domain writes.
    json::field(sink, "localDomainUuid", value.local_domain_uuid);
    json::field(sink, "remoteDomainUuid", value.remote_domain_uuid);
    json::field(sink, "maxHopId", value.max_hop_id);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const Usb4Domain& value) {
    sink.begin_object();
    json::field(sink, "domainId", value.domain_id);
    json::field(sink, "routers", value.routers);
    json::field(sink, "peers", value.peers);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const Usb4DomainSnapshot& value) {
    sink.begin_object();
    json::field(sink, "takenAtMs", value.taken_at_ms);
    json::field(sink, "domains", value.domains);
    // Tells a reader whether the lists above can be taken as complete; unknownEvents follows as a
    // further hint.
    json::field(sink, "rundownComplete", value.rundown_complete);
    json::field(sink, "unknownEvents", value.unknown_events);
    // Quality, source and note are written once, for the snapshot as a whole, and not per domain.
    json::field(sink, "quality", value.quality);
    json::field(sink, "source", value.source);
    json::field(sink, "note", value.note);
    sink.end_object();
}

KALVERA_JSON_INSTANTIATE(Usb4LinkSpeed);
KALVERA_JSON_INSTANTIATE(Usb4LinkWidth);
// Written out by hand because this writer takes its argument by value, while the writers listed
// through the macro take a const reference. An explicit instantiation must match the signature
// exactly.
template void write_json<json::TextSink>(json::TextSink&, Usb4Availability);
template void write_json<json::TreeSink>(json::TreeSink&, Usb4Availability);
KALVERA_JSON_INSTANTIATE(Usb4Port);
KALVERA_JSON_INSTANTIATE(Usb4Adapter);
KALVERA_JSON_INSTANTIATE(Usb4Router);
KALVERA_JSON_INSTANTIATE(Usb4Peer);
KALVERA_JSON_INSTANTIATE(Usb4Domain);
KALVERA_JSON_INSTANTIATE(Usb4DomainSnapshot);

}  // namespace kalvera_platform::types::usb4
