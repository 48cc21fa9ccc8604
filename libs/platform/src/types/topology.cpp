/*
 * Walks a bus snapshot and writes it as JSON. A snapshot holds controllers, each with a root hub
 * whose ports may hold devices that contain further hubs, and the recursive helpers follow that
 * chain. Listing, searching and counting share one order, so the first match of a search is also
 * the first match in the device list. The lists and search results are pointers into the snapshot,
 * valid only while it lives and its hubs and ports stay unchanged.
 */
#include "kalvera_platform/types/topology.hpp"

#include "kalvera_platform/json/tree_sink.hpp"

namespace kalvera_platform::types::topology {

namespace {

// Pre-order over one hub's subtree: the hub's own devices first, then each
// child hub in port order with everything below it.
template <class Visit>
void each_hub(const UsbHub& hub, Visit& visit) {
    // Visiting before descending puts a parent hub ahead of the hubs below it.
    visit(hub);
    for (const auto& port : hub.ports) {
        // Both links may be null: an empty port has no device, and an ordinary device has no child
        // hub.
        if (port.device && port.device->child_hub) each_hub(*port.device->child_hub, visit);
    }
}

// The visitor is taken by non-const reference through the whole recursion, so one visitor gathers
// results over all controllers; it must be a named object, not a temporary.
template <class Visit>
void each_hub(const BusSnapshot& snapshot, Visit& visit) {
    for (const auto& controller : snapshot.controllers) each_hub(controller.root_hub, visit);
}

// The port of the first device with `stable_id`, in the order of devices().
const UsbPort* find_in(const UsbHub& hub, std::string_view stable_id) {
    // All ports of this hub are checked before any child hub is entered. Merging the two loops
    // would search a child hub on port 1 before the device on port 2, and a duplicate id could
    // then give a different match than devices().
    for (const auto& port : hub.ports) {
        if (port.device && port.device->stable_id == stable_id) return &port;
    }
    for (const auto& port : hub.ports) {
        if (port.device && port.device->child_hub) {
            if (const auto* found = find_in(*port.device->child_hub, stable_id)) return found;
        }
    }
    return nullptr;
}

}  // namespace

// Appends without clearing, which lets hubs() gather several controllers into one vector.
void collect_hubs(const UsbHub& hub, std::vector<const UsbHub*>& out) {
    auto visit = [&out](const UsbHub& h) { out.push_back(&h); };
    each_hub(hub, visit);
}

std::vector<const UsbHub*> BusSnapshot::hubs() const {
    std::vector<const UsbHub*> out;
    for (const auto& controller : controllers) collect_hubs(controller.root_hub, out);
    return out;
}

std::vector<const device::UsbDevice*> BusSnapshot::devices() const {
    std::vector<const device::UsbDevice*> out;
    // Empty ports are skipped, so the list holds no null pointers. A device that contains a hub is
    // listed too, ahead of the devices behind that hub.
    auto visit = [&out](const UsbHub& hub) {
        for (const auto& port : hub.ports) {
            if (port.device) out.push_back(port.device.get());
        }
    };
    each_hub(*this, visit);
    return out;
}

// Returns the port instead of the device so that the caller also learns where the device is
// attached. A port found this way has a device; null means that no controller has the id.
const UsbPort* BusSnapshot::find_device_port(std::string_view stable_id) const {
    for (const auto& controller : controllers) {
        if (const auto* found = find_in(controller.root_hub, stable_id)) return found;
    }
    return nullptr;
}

std::string to_compact_json(const BusSnapshot& snapshot) {
    // A device with its descriptor and power facts takes about 1.7 KB of
    // compact text; reserving for the whole snapshot keeps it to one buffer.
    std::size_t hubs = 0;
    std::size_t devices = 0;
    auto count = [&](const UsbHub& hub) {
        ++hubs;
        // A device with a hub inside counts here as a device and again as a hub when its child hub
        // is visited, as both write their own object.
        for (const auto& port : hub.ports) devices += port.device ? 1 : 0;
    };
    each_hub(snapshot, count);
    json::TextSink sink(json::TextSink::Style::Compact);
    // The factors are rounded estimates in bytes. One controller with 2 hubs and 5 devices
    // reserves 256 + 256 + 1024 + 10240 = 11776.
    sink.reserve(256 + snapshot.controllers.size() * 256 + hubs * 512 + devices * 2048);
    write_json(sink, snapshot);
    return sink.take();
}

template <class Sink>
void write_json(Sink& sink, const UsbPort& value) {
    sink.begin_object();
    json::field(sink, "number", value.number);
    json::field(sink, "portKey", value.port_key);
    json::field(sink, "isTypeC", value.is_type_c);
    json::field(sink, "isUserConnectable", value.is_user_connectable);
    json::field(sink, "companion", value.companion);
    json::field(sink, "status", value.status);
    json::field(sink, "device", value.device);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const UsbHub& value) {
    sink.begin_object();
    json::field(sink, "instanceId", value.instance_id);
    json::field(sink, "kind", value.kind);
    json::field(sink, "highestPortNumber", value.highest_port_number);
    json::field(sink, "isBusPowered", value.is_bus_powered);
    json::field(sink, "isMultiTt", value.is_multi_tt);
    json::field(sink, "perPortBudgetMa", value.per_port_budget_ma);
    json::field(sink, "ports", value.ports);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const UsbController& value) {
    sink.begin_object();
    json::field(sink, "controllerId", value.controller_id);
    json::field(sink, "name", value.name);
    json::field(sink, "service", value.service);
    json::field(sink, "pciVendorId", value.pci_vendor_id);
    json::field(sink, "pciDeviceId", value.pci_device_id);
    json::field(sink, "pciRevision", value.pci_revision);
    json::field(sink, "isXhci", value.is_xhci);
    // The nesting starts here: the root hub writes its ports, and each port writes its device.
    json::field(sink, "rootHub", value.root_hub);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const BusSnapshot& value) {
    sink.begin_object();
    json::field(sink, "seq", value.seq);
    json::field(sink, "takenAtMs", value.taken_at_ms);
    json::field(sink, "controllers", value.controllers);
    sink.end_object();
}

KALVERA_JSON_INSTANTIATE(UsbPort);
KALVERA_JSON_INSTANTIATE(UsbHub);
KALVERA_JSON_INSTANTIATE(UsbController);
KALVERA_JSON_INSTANTIATE(BusSnapshot);

}  // namespace kalvera_platform::types::topology
