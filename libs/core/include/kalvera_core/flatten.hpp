#pragma once

// The devices of a bus snapshot as one list of rows, each with where the
// device sits and how it is named and categorised.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_core/categorize.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/types/device.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_core::flatten {

using kalvera_platform::types::device::DeviceCategory;
using kalvera_platform::types::device::UsbDevice;
using kalvera_platform::types::identity::PortKey;
using kalvera_platform::types::topology::BusSnapshot;
using kalvera_platform::types::topology::HubKind;
using kalvera_platform::types::topology::UsbController;
using kalvera_platform::types::topology::UsbHub;

// One attached device. The row's category is computed again from the
// descriptors and may differ from the one stored in `device`.
struct FlatDevice {
    UsbDevice device;  // a copy of the snapshot's record, child hub included
    std::string controller_id;
    std::string controller_name;
    std::string hub_instance_id;
    HubKind hub_kind = HubKind::Unknown;
    std::uint8_t port_number = 0;
    PortKey port_key;
    std::uint64_t depth = 0;  // number of port numbers in the port chain
    std::optional<bool> is_type_c;
    std::optional<PortKey> companion;
    std::string display_name;
    std::optional<std::string> vendor_name;
    DeviceCategory category = DeviceCategory::Unknown;
    std::vector<DeviceCategory> sub_categories;
    categorize::CategoryEvidence category_evidence = categorize::CategoryEvidence::None;

    // "Port " and the dotted port chain: "Port 2.3".
    [[nodiscard]] std::string port_path() const;
};

// One row per attached device: controllers in snapshot order, each root hub
// depth-first, a hub's ports in number order, a hub device before the devices
// behind it.
[[nodiscard]] std::vector<FlatDevice> flatten_devices(const BusSnapshot& snapshot);

// Appends the rows of `hub` and of every hub below it.
void flatten_hub(const UsbController& controller, const UsbHub& hub, std::vector<FlatDevice>& rows);

template <class Sink>
void write_json(Sink& sink, const FlatDevice& row) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "device", row.device);
    json::field(sink, "controllerId", row.controller_id);
    json::field(sink, "controllerName", row.controller_name);
    json::field(sink, "hubInstanceId", row.hub_instance_id);
    json::field(sink, "hubKind", row.hub_kind);
    json::field(sink, "portNumber", row.port_number);
    json::field(sink, "portKey", row.port_key);
    json::field(sink, "depth", row.depth);
    json::field(sink, "isTypeC", row.is_type_c);
    json::field(sink, "companion", row.companion);
    json::field(sink, "displayName", row.display_name);
    json::field(sink, "vendorName", row.vendor_name);
    json::field(sink, "category", row.category);
    json::field(sink, "subCategories", row.sub_categories);
    json::field(sink, "categoryEvidence", row.category_evidence);
    sink.end_object();
}

// The rows as the compact JSON array the device list receives.
[[nodiscard]] std::string to_compact_json(const std::vector<FlatDevice>& rows);

}  // namespace kalvera_core::flatten
