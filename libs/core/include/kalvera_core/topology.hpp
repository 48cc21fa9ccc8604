#pragma once

// The bus as a graph of controllers, hubs, physical connectors and devices.
// The USB 2 and SuperSpeed ports of one USB 3 connector name each other as
// companions; the graph shows such ports as one connector.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/types/device.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_core::topology {

using kalvera_platform::types::device::ConnectionStatus;
using kalvera_platform::types::device::DeviceCategory;
using kalvera_platform::types::device::Speed;
using kalvera_platform::types::device::UsbDevice;
using kalvera_platform::types::identity::PortKey;
using kalvera_platform::types::topology::BusSnapshot;
using kalvera_platform::types::topology::HubKind;
using kalvera_platform::types::topology::UsbController;
using kalvera_platform::types::topology::UsbHub;
using kalvera_platform::types::topology::UsbPort;

enum class NodeKind : std::uint8_t { Controller, Hub, Connector, Device };

enum class EdgeKind : std::uint8_t {
    RootHub,     // controller to its root hub
    Port,        // hub to connector
    Attachment,  // connector to device
    Downstream,  // hub device to the hub behind it
};

struct ControllerNodeData {
    std::string id;  // "ctrl:" + controller id
    std::string controller_id;
    std::string name;
    std::string service;
    bool is_xhci = false;
    std::uint64_t device_count = 0;
};

struct HubNodeData {
    std::string id;  // "hub:" + instance id
    std::string instance_id;
    HubKind hub_kind = HubKind::Unknown;
    std::uint8_t port_count = 0;  // the hub's highest port number
    std::uint64_t connector_count = 0;
    std::uint64_t occupied_count = 0;
    std::uint64_t device_count = 0;
    std::uint64_t depth = 0;  // 0 for a root hub
    std::optional<bool> is_bus_powered;
};

struct ConnectorNodeData {
    std::string id;  // "conn:" + the primary port's key text
    PortKey port_key;
    std::vector<PortKey> aliases;  // every port of the connector, in number order
    std::vector<std::uint8_t> port_numbers;
    std::optional<bool> is_type_c;
    std::optional<bool> is_user_connectable;
    ConnectionStatus status = ConnectionStatus::NoDeviceConnected;
    bool companion_data_available = false;
    bool is_occupied = false;
};

struct DeviceNodeData {
    // "dev:" + stable id; a later device with the same stable id (cloned serial
    // numbers) gets "@" and its port key's text appended so every id is unique.
    std::string id;
    std::string stable_id;
    std::string name;
    DeviceCategory category = DeviceCategory::Unknown;
    Speed speed = Speed::Unknown;
    Speed capable_speed = Speed::Unknown;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    bool is_hub = false;
    std::optional<std::uint32_t> problem_code;
    PortKey port_key;
};

// One node, written as an object tagged by "kind".
struct TopoNode {
    std::variant<ControllerNodeData, HubNodeData, ConnectorNodeData, DeviceNodeData> data;

    [[nodiscard]] NodeKind kind() const noexcept { return static_cast<NodeKind>(data.index()); }
    [[nodiscard]] const std::string& id() const noexcept {
        return std::visit([](const auto& d) -> const std::string& { return d.id; }, data);
    }
};

struct TopoEdge {
    std::string id;  // source + "->" + target
    std::string source;
    std::string target;
    EdgeKind kind = EdgeKind::Port;
    std::optional<Speed> speed;  // the device's speed on attachment and downstream edges
};

struct PhysicalTopology {
    std::vector<TopoNode> nodes;
    std::vector<TopoEdge> edges;
    std::uint64_t connectors_without_companion_data = 0;
};

// The ports of one connector: at most four (a larger companion group is
// shown port by port). The pointers refer into the snapshot.
class ConnectorPorts {
public:
    static constexpr std::size_t kCapacity = 4;

    void push_back(const UsbPort* port) noexcept { items_[size_++] = port; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] const UsbPort* front() const noexcept { return items_[0]; }
    [[nodiscard]] const UsbPort* operator[](std::size_t i) const noexcept { return items_[i]; }
    [[nodiscard]] const UsbPort* const* begin() const noexcept { return items_.data(); }
    [[nodiscard]] const UsbPort* const* end() const noexcept { return items_.data() + size_; }
    [[nodiscard]] const UsbPort** begin() noexcept { return items_.data(); }
    [[nodiscard]] const UsbPort** end() noexcept { return items_.data() + size_; }

private:
    std::array<const UsbPort*, kCapacity> items_{};
    std::size_t size_ = 0;
};

// One physical connector of a hub, made while the graph is built.
struct ConnectorClass {
    ConnectorPorts ports;  // in number order
    const UsbPort* primary = nullptr;
    bool has_companion_data = false;

    // Null when no port reports it, true when any port reports true.
    [[nodiscard]] std::optional<bool> is_type_c() const;
    [[nodiscard]] std::optional<bool> is_user_connectable() const;
};

// The devices below a hub: per port with a device, 1 plus those below its child hub.
[[nodiscard]] std::uint64_t count_devices(const UsbHub& hub);

// The hub's connectors, sorted by the primary port's number: ports that name
// each other as companions (within this hub) form one connector; a group of
// more than four ports is implausible, logged, and shown port by port.
[[nodiscard]] std::vector<ConnectorClass> merge_companions(std::span<const UsbPort> ports);

// Accumulates nodes and edges while the graph is built.
class Builder {
public:
    // Adds the hub's subgraph and returns the hub node's id.
    std::string add_hub(const UsbHub& hub, std::uint64_t depth);

    void add_controller(const UsbController& controller);

    // Room for the given numbers of nodes and edges, so the lists grow once.
    void reserve(std::size_t nodes, std::size_t edges);

    [[nodiscard]] PhysicalTopology finish() &&;

private:
    std::string add_device(const UsbDevice& device, const PortKey& port_key);
    void add_edge(const std::string& source, const std::string& target, EdgeKind kind, std::optional<Speed> speed);

    PhysicalTopology graph_;
    // Stable ids that occur more than once in the snapshot, and those of them
    // already given a node; both point into the snapshot.
    std::unordered_set<std::string_view> repeated_ids_;
    std::unordered_set<std::string_view> seen_repeated_;

    friend PhysicalTopology build_physical_topology(const BusSnapshot& snapshot);
};

// The whole graph of a snapshot; never fails.
[[nodiscard]] PhysicalTopology build_physical_topology(const BusSnapshot& snapshot);

template <class Sink>
void write_json(Sink& sink, const TopoNode& node);
template <class Sink>
void write_json(Sink& sink, const TopoEdge& edge);
template <class Sink>
void write_json(Sink& sink, const PhysicalTopology& graph);

// The graph as the compact JSON the topology view receives.
[[nodiscard]] std::string to_compact_json(const PhysicalTopology& graph);

}  // namespace kalvera_core::topology

template <>
struct kalvera_platform::json::EnumTable<kalvera_core::topology::NodeKind> {
    using E = kalvera_core::topology::NodeKind;
    static constexpr std::string_view type_name = "NodeKind";
    static constexpr EnumWord<E> words[] = {
        {E::Controller, "controller", "Controller"},
        {E::Hub, "hub", "Hub"},
        {E::Connector, "connector", "Connector"},
        {E::Device, "device", "Device"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_core::topology::EdgeKind> {
    using E = kalvera_core::topology::EdgeKind;
    static constexpr std::string_view type_name = "EdgeKind";
    static constexpr EnumWord<E> words[] = {
        {E::RootHub, "rootHub", "RootHub"},
        {E::Port, "port", "Port"},
        {E::Attachment, "attachment", "Attachment"},
        {E::Downstream, "downstream", "Downstream"},
    };
};
