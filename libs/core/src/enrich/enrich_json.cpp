/*
 * Turns the details of one USB device into JSON. Each write_json overload opens an object, hands
 * the members of one struct to json::field under fixed key names, and closes the object again.
 * DeviceDetails is the outermost record: its overload passes the connection, descriptor and Type-C
 * members through the same json::field call as plain values. The overloads are templates over the
 * sink, so one field list serves each sink type they are instantiated for. to_compact_json drives
 * them with a text sink and returns the finished string.
 */
#include "kalvera_core/enrich.hpp"
#include "kalvera_platform/json/tree_sink.hpp"

namespace kalvera_core::enrich {

namespace json = kalvera_platform::json;

// The key names are literals, separate from the C++ member names, so renaming a member leaves the
// JSON unchanged while editing a literal changes it for readers. The order of the calls is the
// order in which the sink receives the fields.
template <class Sink>
void write_json(Sink& sink, const ConnectionFacts& v) {
    sink.begin_object();
    json::field(sink, "status", v.status);
    json::field(sink, "portKey", v.port_key);
    json::field(sink, "portPath", v.port_path);
    json::field(sink, "deviceAddress", v.device_address);
    json::field(sink, "currentConfigurationValue", v.current_configuration_value);
    json::field(sink, "containerId", v.container_id);
    json::field(sink, "instanceId", v.instance_id);
    json::field(sink, "isHub", v.is_hub);
    json::field(sink, "problemCode", v.problem_code);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const ConfigurationView& v) {
    sink.begin_object();
    json::field(sink, "index", v.index);
    json::field(sink, "tree", v.tree);
    json::field(sink, "error", v.error);
    json::field(sink, "isActive", v.is_active);
    json::field(sink, "maxPowerMa", v.max_power_ma);
    json::field(sink, "raw", v.raw);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const DeviceString& v) {
    sink.begin_object();
    json::field(sink, "index", v.index);
    json::field(sink, "languageId", v.language_id);
    json::field(sink, "text", v.text);
    json::field(sink, "error", v.error);
    json::field(sink, "role", v.role);
    json::field(sink, "raw", v.raw);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const HidInterfaceView& v) {
    sink.begin_object();
    json::field(sink, "interfaceNumber", v.interface_number);
    json::field(sink, "alternateSetting", v.alternate_setting);
    json::field(sink, "classDescriptor", v.class_descriptor);
    json::field(sink, "classDescriptorError", v.class_descriptor_error);
    json::field(sink, "reportDescriptorLength", v.report_descriptor_length);
    json::field(sink, "reportItems", v.report_items);
    sink.end_object();
}

// Errors and raw data are passed on beside the parsed values without a condition, so one part that
// failed to parse does not keep the others from being written. The declared configuration count is
// a member of its own, not the length of the configurations list, so the two can differ.
template <class Sink>
void write_json(Sink& sink, const ParsedDescriptors& v) {
    sink.begin_object();
    json::field(sink, "device", v.device);
    json::field(sink, "deviceError", v.device_error);
    json::field(sink, "deviceRaw", v.device_raw);
    json::field(sink, "configurations", v.configurations);
    json::field(sink, "declaredConfigurationCount", v.declared_configuration_count);
    json::field(sink, "bos", v.bos);
    json::field(sink, "bosError", v.bos_error);
    json::field(sink, "bosRaw", v.bos_raw);
    json::field(sink, "bosExpected", v.bos_expected);
    json::field(sink, "languageIds", v.language_ids);
    json::field(sink, "strings", v.strings);
    json::field(sink, "hid", v.hid);
    json::field(sink, "notes", v.notes);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const ConnectorFacts& v) {
    sink.begin_object();
    json::field(sink, "isTypeC", v.is_type_c);
    json::field(sink, "isUserConnectable", v.is_user_connectable);
    json::field(sink, "companionPortPath", v.companion_port_path);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const TypeCFacts& v) {
    sink.begin_object();
    json::field(sink, "connector", v.connector);
    json::field(sink, "pd", v.pd);
    json::field(sink, "billboard", v.billboard);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const DeviceDetails& v) {
    sink.begin_object();
    json::field(sink, "stableId", v.stable_id);
    json::field(sink, "displayName", v.display_name);
    json::field(sink, "manufacturer", v.manufacturer);
    json::field(sink, "vid", v.vid);
    json::field(sink, "pid", v.pid);
    json::field(sink, "category", v.category);
    json::field(sink, "isComposite", v.is_composite);
    json::field(sink, "speed", v.speed);
    json::field(sink, "capableSpeed", v.capable_speed);
    json::field(sink, "connection", v.connection);
    json::field(sink, "descriptors", v.descriptors);
    json::field(sink, "typeC", v.type_c);
    sink.end_object();
}

// The template bodies live in a .cpp, where other translation units cannot see them, so the
// instantiations they link against have to be made here. A new struct with a write_json in this
// namespace needs its own line, or its users outside fail at link time.
KALVERA_JSON_INSTANTIATE(ConnectionFacts);
KALVERA_JSON_INSTANTIATE(ConfigurationView);
KALVERA_JSON_INSTANTIATE(DeviceString);
KALVERA_JSON_INSTANTIATE(HidInterfaceView);
KALVERA_JSON_INSTANTIATE(ParsedDescriptors);
KALVERA_JSON_INSTANTIATE(ConnectorFacts);
KALVERA_JSON_INSTANTIATE(TypeCFacts);
KALVERA_JSON_INSTANTIATE(DeviceDetails);

// The sink is local, so each call starts with an empty one, and take() is called only after the
// outermost object has been closed.
std::string to_compact_json(const DeviceDetails& details) {
    json::TextSink sink(json::TextSink::Style::Compact);
    write_json(sink, details);
    return sink.take();
}

}  // namespace kalvera_core::enrich
