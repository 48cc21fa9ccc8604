/*
 * Flattens the tree of controllers, hubs and devices in a bus snapshot into one list of rows, and
 * writes such a list as JSON. flatten_devices first counts the occupied ports to size the list,
 * then flatten_hub walks each root hub and recurses into child hubs, adding to the same vector.
 * Each row carries its controller, hub and port data along with the category and names worked out
 * for the device, so it can be read without the tree.
 */
#include "kalvera_core/flatten.hpp"

#include <algorithm>

#include "kalvera_core/naming.hpp"

namespace kalvera_core::flatten {

namespace {

using categorize::CategoryEvidence;
using categorize::ClassTriple;
using kalvera_platform::types::topology::UsbPort;

// Must visit the same ports as flatten_hub, since the result sizes its output. A hub device counts
// as a row itself: two occupied ports, one holding a hub with three plain devices, give 2 + 3 = 5.
std::size_t count_rows(const UsbHub& hub) {
    std::size_t n = 0;
    for (const auto& port : hub.ports) {
        if (!port.device) continue;
        ++n;
        if (port.device->child_hub) n += count_rows(*port.device->child_hub);
    }
    return n;
}

// The row's category: from the device class or the interfaces' classes
// (alternate setting 0 only), else the category the platform stored.
categorize::Categorization row_category(const UsbDevice& device) {
    std::vector<ClassTriple> triples;
    std::size_t interfaces = 0;
    for (const auto& configuration : device.configurations) interfaces += configuration.interfaces.size();
    // Counts alternate settings too, so this is an upper bound for the triples kept below.
    triples.reserve(interfaces);
    for (const auto& configuration : device.configurations) {
        for (const auto& interface : configuration.interfaces) {
            if (interface.b_alternate_setting == 0) triples.push_back(interface.class_triple);
        }
    }
    auto result = categorize::categorize(device.descriptor, triples, {});
    // Sub-categories and the composite flag are reset here, because the stored category says
    // nothing about either.
    if (result.evidence == CategoryEvidence::None) {
        result.category = device.category;
        result.sub_categories.clear();
        result.is_composite = false;
        result.evidence =
            device.category == DeviceCategory::Unknown ? CategoryEvidence::None : CategoryEvidence::CompatibleIds;
    }
    return result;
}

}  // namespace

std::string FlatDevice::port_path() const { return "Port " + port_key.port_chain_dotted(); }

void flatten_hub(const UsbController& controller, const UsbHub& hub, std::vector<FlatDevice>& rows) {
    // Sorting pointers leaves the const snapshot in its own order and copies no ports. The stable
    // sort keeps ports with equal numbers in snapshot order.
    std::vector<const UsbPort*> ports;
    ports.reserve(hub.ports.size());
    for (const auto& port : hub.ports) ports.push_back(&port);
    std::stable_sort(ports.begin(), ports.end(),
                     [](const UsbPort* a, const UsbPort* b) { return a->number < b->number; });

    for (const UsbPort* port : ports) {
        if (!port->device) continue;
        const UsbDevice& device = *port->device;
        auto category = row_category(device);

        FlatDevice row{
            .device = device,
            .controller_id = controller.controller_id,
            .controller_name = controller.name,
            .hub_instance_id = hub.instance_id,
            .hub_kind = hub.kind,
            .port_number = port->number,
            .port_key = port->port_key,
            .depth = port->port_key.port_chain.size(),
            .is_type_c = port->is_type_c,
            .companion = port->companion,
            .display_name = naming::display_name(device),
            .vendor_name = naming::vendor_name(device),
            .category = category.category,
            .sub_categories = std::move(category.sub_categories),
            .category_evidence = category.evidence,
        };
        // The row goes in before the recursion, so a hub comes directly before the devices below
        // it.
        rows.push_back(std::move(row));
        if (device.child_hub) flatten_hub(controller, *device.child_hub, rows);
    }
}

std::vector<FlatDevice> flatten_devices(const BusSnapshot& snapshot) {
    std::vector<FlatDevice> rows;
    std::size_t total = 0;
    for (const auto& controller : snapshot.controllers) total += count_rows(controller.root_hub);
    rows.reserve(total);
    for (const auto& controller : snapshot.controllers) flatten_hub(controller, controller.root_hub, rows);
    return rows;
}

std::string to_compact_json(const std::vector<FlatDevice>& rows) {
    kalvera_platform::json::TextSink sink(kalvera_platform::json::TextSink::Style::Compact);
    // Asks for room in proportion to the rows, 25600 for ten of them.
    sink.reserve(rows.size() * 2560);
    kalvera_platform::json::put(sink, rows);
    return sink.take();
}

}  // namespace kalvera_core::flatten
