/*
 * Writes a USB device as one JSON object and reads speeds and device categories back from JSON
 * words. The writer hands nested parts such as descriptor, configurations and childHub to
 * json::field like plain values. The readers leave the matching to json::read_word and pass its
 * ReadError on to the caller.
 */
#include "kalvera_platform/types/device.hpp"

#include "kalvera_platform/json/read.hpp"
#include "kalvera_platform/json/tree_sink.hpp"

namespace kalvera_platform::types::device {

// bcdUsb and bcdDevice appear here and again inside descriptor. Each comes from its own member,
// and nothing in this writer checks that they agree.
template <class Sink>
void write_json(Sink& sink, const UsbDevice& value) {
    sink.begin_object();
    json::field(sink, "stableId", value.stable_id);
    json::field(sink, "identityConfidence", value.identity_confidence);
    json::field(sink, "instanceId", value.instance_id);
    json::field(sink, "containerId", value.container_id);
    json::field(sink, "vid", value.vid);
    json::field(sink, "pid", value.pid);
    json::field(sink, "bcdUsb", value.bcd_usb);
    json::field(sink, "bcdDevice", value.bcd_device);
    json::field(sink, "classTriple", value.class_triple);
    json::field(sink, "category", value.category);
    json::field(sink, "isComposite", value.is_composite);
    json::field(sink, "manufacturer", value.manufacturer);
    json::field(sink, "product", value.product);
    json::field(sink, "serialNumber", value.serial_number);
    json::field(sink, "vendorName", value.vendor_name);
    json::field(sink, "productName", value.product_name);
    json::field(sink, "speed", value.speed);
    json::field(sink, "capableSpeed", value.capable_speed);
    json::field(sink, "usb4Tunneled", value.usb4_tunneled);
    json::field(sink, "isHub", value.is_hub);
    json::field(sink, "deviceAddress", value.device_address);
    json::field(sink, "currentConfigurationValue", value.current_configuration_value);
    json::field(sink, "problemCode", value.problem_code);
    json::field(sink, "descriptor", value.descriptor);
    json::field(sink, "configurations", value.configurations);
    json::field(sink, "bos", value.bos);
    json::field(sink, "power", value.power);
    json::field(sink, "childHub", value.child_hub);
    sink.end_object();
}

KALVERA_JSON_INSTANTIATE(UsbDevice);

std::expected<Speed, json::ReadError> read_speed(const nlohmann::json& value) { return json::read_word<Speed>(value); }

// The text is a JSON document, so the word needs its quotation marks; without them the parse fails
// before any word is compared. A parse fault and an unknown word reach the caller as the same
// error type.
std::expected<Speed, json::ReadError> read_speed_text(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return json::read_word<Speed>(*parsed);
}

std::expected<DeviceCategory, json::ReadError> read_device_category(const nlohmann::json& value) {
    return json::read_word<DeviceCategory>(value);
}

}  // namespace kalvera_platform::types::device
