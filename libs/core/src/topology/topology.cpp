/*
 * Flattens a bus snapshot into a graph of controllers, hubs, connectors and devices, in which
 * companion ports of one hub become a single connector. build_physical_topology reserves space,
 * finds stable ids that occur more than once and passes each controller to Builder, whose add_hub
 * walks depth first and calls itself for child hubs. The repeated ids must be known before the
 * first device is added, because add_device uses them to keep node ids distinct. Builder gathers
 * everything in graph_, and finish moves it out as the last step. Connectors only point at the
 * snapshot's ports, which must outlive them.
 */
#include "kalvera_core/topology.hpp"

#include <algorithm>
#include <numeric>

#include "kalvera_core/naming.hpp"
#include "kalvera_platform/logging/log.hpp"

namespace kalvera_core::topology {

constexpr kalvera_platform::logging::Logger kLog{kalvera_platform::logging::kDefaultTarget};

namespace {

// A status that is not listed counts as no failure, so a new failure status has to be added here
// to take precedence in connector_status.
bool is_failure(ConnectionStatus status) noexcept {
    switch (status) {
        case ConnectionStatus::DeviceFailedEnumeration:
        case ConnectionStatus::DeviceGeneralFailure:
        case ConnectionStatus::DeviceCausedOvercurrent:
        case ConnectionStatus::DeviceNotEnoughPower:
        case ConnectionStatus::DeviceNotEnoughBandwidth:
        case ConnectionStatus::DeviceHubNestedTooDeeply:
            return true;
        default:
            return false;
    }
}

// A failure of any port wins, then "connected", then any other state.
ConnectionStatus connector_status(const ConnectorClass& connector) {
    // Separate passes make the rank of a status matter more than port order. If the first port is
    // connected and the second reports overcurrent, the connector shows overcurrent.
    for (const UsbPort* port : connector.ports) {
        if (is_failure(port->status)) return port->status;
    }
    for (const UsbPort* port : connector.ports) {
        if (port->status == ConnectionStatus::DeviceConnected) return ConnectionStatus::DeviceConnected;
    }
    for (const UsbPort* port : connector.ports) {
        if (port->status != ConnectionStatus::NoDeviceConnected) return port->status;
    }
    return ConnectionStatus::NoDeviceConnected;
}

template <class Member>
std::optional<bool> any_reported(const ConnectorPorts& ports, Member member) {
    // Keeps "unknown" apart from "no". One true settles it, false needs at least one port that
    // reports false, and the result is empty if no port reports anything. So {unknown, false}
    // gives false and {unknown, unknown} stays unknown.
    std::optional<bool> result;
    for (const UsbPort* port : ports) {
        const std::optional<bool>& value = port->*member;
        if (!value) continue;
        if (*value) return true;
        result = false;
    }
    return result;
}

bool is_occupied(const ConnectorClass& connector) {
    return std::any_of(connector.ports.begin(), connector.ports.end(),
                       [](const UsbPort* port) { return static_cast<bool>(port->device); });
}

// Setting primary here also marks the connector as finished: merge_companions skips those that
// already have one when it sorts ports and picks primaries.
ConnectorClass single(const UsbPort& port) {
    ConnectorClass connector;
    connector.ports.push_back(&port);
    connector.primary = &port;
    connector.has_companion_data = port.companion.has_value();
    return connector;
}

// Union-find root with path halving.
std::size_t root_of(std::vector<std::size_t>& parent, std::size_t i) {
    while (parent[i] != i) {
        // Each step points a node at its grandparent, so chains shrink while they are searched. In
        // the chain 0→1→2→3, a search from 0 makes 0 point to 2 and then ends at root 3. The table
        // is changed even though this looks like a plain lookup.
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

std::optional<bool> ConnectorClass::is_type_c() const { return any_reported(ports, &UsbPort::is_type_c); }

std::optional<bool> ConnectorClass::is_user_connectable() const {
    return any_reported(ports, &UsbPort::is_user_connectable);
}

// A child hub counts as a device itself, and so does everything below it. A hub with two devices,
// one of them a hub with three more, gives 5.
std::uint64_t count_devices(const UsbHub& hub) {
    std::uint64_t n = 0;
    for (const auto& port : hub.ports) {
        if (!port.device) continue;
        ++n;
        if (port.device->child_hub) n += count_devices(*port.device->child_hub);
    }
    return n;
}

// Groups ports by their companion links and returns one connector per group. The results point
// into the given span, so the ports must not move or go away while the connectors are in use.
std::vector<ConnectorClass> merge_companions(std::span<const UsbPort> ports) {
    const std::size_t n = ports.size();
    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), std::size_t{0});

    // A companion joins only a port of this hub: same controller, same chain.
    // Hubs have few ports, so a linear lookup by key is the cheap index.
    for (std::size_t i = 0; i < n; ++i) {
        const auto& companion = ports[i].companion;
        if (!companion) continue;
        for (std::size_t j = 0; j < n; ++j) {
            if (ports[j].port_key == *companion) {
                // Roots are linked, not the ports themselves, so groups built earlier stay whole.
                // A link given by one side is enough; if both ports name each other, the second
                // join sets a root to itself and changes nothing. A companion that is not in the
                // list leaves the port in its own group.
                parent[root_of(parent, i)] = root_of(parent, j);
                break;
            }
        }
    }

    // Group sizes first: a group larger than four is split port by port.
    std::vector<std::size_t> group_size(n, 0);
    // Counting has to wait until all links are joined, since a root may still change before that.
    for (std::size_t i = 0; i < n; ++i) ++group_size[root_of(parent, i)];

    // Connectors in the order of their first port in the list.
    std::vector<ConnectorClass> connectors;
    connectors.reserve(n);
    // The value n means "no connector yet"; real indexes stay below it because there are at most n
    // connectors.
    std::vector<std::size_t> connector_of_root(n, n);
    std::vector<bool> warned(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t root = root_of(parent, i);
        // Testing the size before any port is added keeps a merged connector within kCapacity.
        if (group_size[root] > ConnectorPorts::kCapacity) {
            if (!warned[root]) {
                kLog.warn("unplausible Companion-Gruppe, Ports werden einzeln dargestellt",
                          {{"size", group_size[root]}});
                // Each port of an oversized group passes through here, so the flag limits the
                // warning to one per group.
                warned[root] = true;
            }
            connectors.push_back(single(ports[i]));
            continue;
        }
        if (connector_of_root[root] == n) {
            connector_of_root[root] = connectors.size();
            connectors.emplace_back();
        }
        connectors[connector_of_root[root]].ports.push_back(&ports[i]);
    }

    for (ConnectorClass& connector : connectors) {
        if (connector.primary) continue;  // a single port of a split group
        std::stable_sort(connector.ports.begin(), connector.ports.end(),
                         [](const UsbPort* a, const UsbPort* b) { return a->number < b->number; });
        connector.has_companion_data = std::any_of(connector.ports.begin(), connector.ports.end(),
                                                   [](const UsbPort* p) { return p->companion.has_value(); });
        // The lowest port number is the default, and the lowest-numbered port with a device
        // replaces it. With ports 3 and 11 and a device only on 11, the primary is 11. add_hub
        // derives the connector's node id from this choice.
        connector.primary = connector.ports.front();
        for (const UsbPort* port : connector.ports) {
            if (port->device) {
                connector.primary = port;
                break;
            }
        }
    }

    // This order replaces the one by first port. It can only be set now, because the primaries it
    // compares have just been chosen.
    std::stable_sort(connectors.begin(), connectors.end(), [](const ConnectorClass& a, const ConnectorClass& b) {
        return a.primary->number < b.primary->number;
    });
    return connectors;
}

// The id is made of both node ids, so edges stay distinct as long as node ids do and no pair is
// linked twice.
void Builder::add_edge(const std::string& source, const std::string& target, EdgeKind kind,
                       std::optional<Speed> speed) {
    std::string id;
    id.reserve(source.size() + target.size() + 2);
    id.append(source).append("->").append(target);
    graph_.edges.push_back(TopoEdge{std::move(id), source, target, kind, speed});
}

std::string Builder::add_device(const UsbDevice& device, const PortKey& port_key) {
    std::string id = "dev:" + device.stable_id;
    // The order of the tests matters: an id that occurs once never reaches the insert, so
    // seen_repeated_ holds only repeated ones. For an id "X" met twice, the first insert succeeds
    // and the node is "dev:X"; the second fails and the port key is added after "@". The stable_id
    // field is the same in both nodes.
    if (!repeated_ids_.empty() && repeated_ids_.contains(device.stable_id) &&
        !seen_repeated_.insert(device.stable_id).second) {
        // Two devices with one stable id (cloned serial numbers): the first one
        // met keeps the plain id, later ones are told apart by their port.
        id += '@';
        id += port_key.text();
    }
    graph_.nodes.push_back(TopoNode{DeviceNodeData{
        .id = id,
        .stable_id = device.stable_id,
        .name = naming::display_name(device),
        .category = device.category,
        .speed = device.speed,
        .capable_speed = device.capable_speed,
        .vid = device.vid,
        .pid = device.pid,
        .is_hub = device.is_hub,
        .problem_code = device.problem_code,
        .port_key = port_key,
    }});
    return id;
}

// Adds the hub's node before its connectors, devices and child hubs, so a parent stands ahead of
// its children in the node list. The returned id lets the caller draw the edge that leads to this
// hub.
std::string Builder::add_hub(const UsbHub& hub, std::uint64_t depth) {
    std::string hub_id = "hub:" + hub.instance_id;
    const std::vector<ConnectorClass> connectors = merge_companions(hub.ports);

    const auto occupied = static_cast<std::uint64_t>(std::count_if(connectors.begin(), connectors.end(), is_occupied));
    graph_.nodes.push_back(TopoNode{HubNodeData{
        .id = hub_id,
        .instance_id = hub.instance_id,
        .hub_kind = hub.kind,
        .port_count = hub.highest_port_number,
        .connector_count = connectors.size(),
        .occupied_count = occupied,
        .device_count = count_devices(hub),
        .depth = depth,
        .is_bus_powered = hub.is_bus_powered.value,
    }});

    for (const ConnectorClass& connector : connectors) {
        // The count runs over all hubs of the graph, not just this one.
        if (!connector.has_companion_data) ++graph_.connectors_without_companion_data;

        ConnectorNodeData data{
            .id = "conn:" + connector.primary->port_key.text(),
            .port_key = connector.primary->port_key,
            .aliases = {},
            .port_numbers = {},
            .is_type_c = connector.is_type_c(),
            .is_user_connectable = connector.is_user_connectable(),
            .status = connector_status(connector),
            .companion_data_available = connector.has_companion_data,
            .is_occupied = is_occupied(connector),
        };
        data.aliases.reserve(connector.ports.size());
        data.port_numbers.reserve(connector.ports.size());
        for (const UsbPort* port : connector.ports) {
            data.aliases.push_back(port->port_key);
            data.port_numbers.push_back(port->number);
        }
        // The id is copied first because data is moved into the graph on the next line and the
        // edges below still need it.
        const std::string connector_id = data.id;
        graph_.nodes.push_back(TopoNode{std::move(data)});
        add_edge(hub_id, connector_id, EdgeKind::Port, std::nullopt);

        // A merged connector can have devices on more than one of its ports, as when the USB 2 and
        // USB 3 sides of one hub show up separately. Each gets its own node and attachment edge.
        for (const UsbPort* port : connector.ports) {
            if (!port->device) continue;
            const UsbDevice& device = *port->device;
            const std::string device_id = add_device(device, port->port_key);
            add_edge(connector_id, device_id, EdgeKind::Attachment, device.speed);
            if (device.child_hub) {
                // The child hub gets a node of its own next to that of its device, joined by a
                // Downstream edge. Depth starts at 0 for a root hub and grows by one here.
                const std::string child_id = add_hub(*device.child_hub, depth + 1);
                add_edge(device_id, child_id, EdgeKind::Downstream, device.speed);
            }
        }
    }
    return hub_id;
}

void Builder::add_controller(const UsbController& controller) {
    std::string controller_id = "ctrl:" + controller.controller_id;
    graph_.nodes.push_back(TopoNode{ControllerNodeData{
        .id = controller_id,
        .controller_id = controller.controller_id,
        .name = controller.name,
        .service = controller.service,
        .is_xhci = controller.is_xhci,
        .device_count = count_devices(controller.root_hub),
    }});
    const std::string root_id = add_hub(controller.root_hub, 0);
    add_edge(controller_id, root_id, EdgeKind::RootHub, std::nullopt);
}

void Builder::reserve(std::size_t nodes, std::size_t edges) {
    graph_.nodes.reserve(nodes);
    graph_.edges.reserve(edges);
}

// Can be called only on an expiring Builder, hence the std::move at the call. The graph is moved
// out, not copied, and the Builder is spent afterwards.
PhysicalTopology Builder::finish() && { return std::move(graph_); }

PhysicalTopology build_physical_topology(const BusSnapshot& snapshot) {
    // At most one node per controller, hub, port and device; one edge per
    // controller, port, device and child hub.
    std::size_t hubs = 0;
    std::size_t ports = 0;
    std::size_t devices = 0;
    // These sums are upper limits used for reserving only. Merged companions produce fewer
    // connectors than ports, so the graph may well end up smaller.
    for (const UsbHub* hub : snapshot.hubs()) {
        ++hubs;
        ports += hub->ports.size();
        for (const auto& port : hub->ports) devices += port.device ? 1 : 0;
    }
    const std::size_t controllers = snapshot.controllers.size();
    Builder builder;
    builder.reserve(controllers + hubs + ports + devices, controllers + ports + devices + hubs);

    // Stable ids met more than once (rare) are the only ones to track.
    std::vector<std::string_view> ids;
    ids.reserve(devices);
    for (const UsbDevice* device : snapshot.devices()) ids.emplace_back(device->stable_id);
    // Sorting puts equal ids next to each other, so comparing neighbours finds them. An id that
    // occurs three times is inserted twice, which leaves a single entry in the set.
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 1; i < ids.size(); ++i) {
        if (ids[i] == ids[i - 1]) builder.repeated_ids_.insert(ids[i]);
    }
    // Controllers are added in snapshot order, which also settles which of two devices with the
    // same stable id keeps the plain node id.
    for (const auto& controller : snapshot.controllers) builder.add_controller(controller);
    return std::move(builder).finish();
}

}  // namespace kalvera_core::topology
