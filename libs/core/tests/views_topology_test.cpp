/*
 * Checks the graph that build_physical_topology makes from a bus snapshot: nodes for controllers,
 * hubs, connectors and devices, and edges that join them by id. Ports that name each other as
 * companions are merged into one connector before the nodes are made, so a connector can stand for
 * several ports. Most tests build a small root hub, wrap it with one_controller and compare ids
 * and node data with fixed values. Nodes and edges are often read by index, so their order is part
 * of what is checked. The last test covers the JSON form of the same graph.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "kalvera_core/topology.hpp"
#include "views_snapshot.hpp"

namespace {
namespace views_topology_test_cases {

using namespace views_test;
namespace tp = kalvera_core::topology;
using dev::ConnectionStatus;
using tp::EdgeKind;
using tp::NodeKind;

// Keeps the order of the graph, so comparing the result also checks the walk.
std::vector<std::string> node_ids(const tp::PhysicalTopology& g) {
    std::vector<std::string> out;
    for (const auto& n : g.nodes) out.push_back(n.id());
    return out;
}

std::vector<std::string> edge_ids(const tp::PhysicalTopology& g) {
    std::vector<std::string> out;
    for (const auto& e : g.edges) out.push_back(e.id);
    return out;
}

// Returns a reference into g, so g must outlive it and must not be assigned anew while it is in
// use. A missing id throws, and so does std::get when the id belongs to another kind of node;
// either way the test fails instead of reading wrong data.
const tp::ConnectorNodeData& connector(const tp::PhysicalTopology& g, std::string_view id) {
    for (const auto& n : g.nodes) {
        if (n.id() == id) return std::get<tp::ConnectorNodeData>(n.data);
    }
    throw std::runtime_error("no connector " + std::string(id));
}

// The controller id is always "C", hence the "C#" in the connector ids below.
topo::BusSnapshot one_controller(topo::UsbHub root) {
    topo::BusSnapshot s;
    s.controllers.push_back(controller("C", std::move(root)));
    return s;
}

// Controller → root hub H: connector 1 holds hub device D1 with hub H2 (whose
// connector 1 holds D3), connector 2 is empty.
topo::BusSnapshot nested() {
    // The inner hub is filled first and then handed over with its device. Its ports take the key
    // {1} of the connector it hangs on, which gives conn:C#1.1.
    topo::UsbHub h2 = hub("H2");
    add_port(h2, at("C", {1}), 1, device("00000000000000d3", 0x0951, 0x1666, dev::Speed::HighSpeed));
    topo::UsbHub h = hub("H", topo::HubKind::RootHub);
    add_port(h, at("C"), 1, with_child_hub(device("00000000000000d1", 0x05E3, 0x0610, dev::Speed::HighSpeed), h2));
    add_port(h, at("C"), 2);
    return one_controller(std::move(h));
}

TEST(ViewsTopology, NodesAndEdgesFollowTheWalk) {
    const auto g = tp::build_physical_topology(nested());
    // Nodes are listed on the way down: a connector, its device, that device's hub and all below
    // it, and only then the next connector.
    EXPECT_EQ(node_ids(g), (std::vector<std::string>{"ctrl:C", "hub:H", "conn:C#1", "dev:00000000000000d1", "hub:H2",
                                                     "conn:C#1.1", "dev:00000000000000d3", "conn:C#2"}));
    // An edge into a hub is added after all edges within that hub. So D1's link to H2 follows the
    // edges of H2, and the controller's link to the root hub comes last.
    EXPECT_EQ(edge_ids(g), (std::vector<std::string>{
                               "hub:H->conn:C#1",
                               "conn:C#1->dev:00000000000000d1",
                               "hub:H2->conn:C#1.1",
                               "conn:C#1.1->dev:00000000000000d3",
                               "dev:00000000000000d1->hub:H2",
                               "hub:H->conn:C#2",
                               "ctrl:C->hub:H",
                           }));
    const std::vector<EdgeKind> kinds = {EdgeKind::Port,       EdgeKind::Attachment, EdgeKind::Port,
                                         EdgeKind::Attachment, EdgeKind::Downstream, EdgeKind::Port,
                                         EdgeKind::RootHub};
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(g.edges[i].kind, kinds[i]) << i;
    // Edges to a device and from a device to its own hub carry a speed. Edges from a hub to a
    // connector and from the controller to the root hub have none.
    EXPECT_EQ(g.edges[0].speed, std::nullopt);
    EXPECT_EQ(g.edges[1].speed, dev::Speed::HighSpeed);
    EXPECT_EQ(g.edges[4].speed, dev::Speed::HighSpeed);
    EXPECT_EQ(g.edges[6].speed, std::nullopt);
    EXPECT_EQ(g.edges[6].source, "ctrl:C");
    EXPECT_EQ(g.edges[6].target, "hub:H");

    const auto& ctrl = std::get<tp::ControllerNodeData>(g.nodes[0].data);
    // D1 and D3: a hub's own device counts as a device.
    EXPECT_EQ(ctrl.device_count, 2U);
    const auto& root = std::get<tp::HubNodeData>(g.nodes[1].data);
    EXPECT_EQ(root.depth, 0U);
    EXPECT_EQ(root.connector_count, 2U);
    EXPECT_EQ(root.occupied_count, 1U);
    // The count covers the whole subtree, so the root has 2 although just one of its connectors is
    // occupied. H2 counts D3 but not D1, the device it belongs to.
    EXPECT_EQ(root.device_count, 2U);
    const auto& child = std::get<tp::HubNodeData>(g.nodes[4].data);
    EXPECT_EQ(child.depth, 1U);
    EXPECT_EQ(child.device_count, 1U);
    // No port has companion data.
    EXPECT_EQ(g.connectors_without_companion_data, 3U);
}

TEST(ViewsTopology, CompanionPortsFormOneConnector) {
    topo::UsbHub root = hub("R", topo::HubKind::RootHub);
    // Ports 1 and 5 name each other, as the USB 2 and SuperSpeed sides of one socket would. Port 2
    // stands alone.
    add_port(root, at("C"), 1).companion = at("C", {5});
    add_port(root, at("C"), 2);
    add_port(root, at("C"), 5, device("00000000000000a5", 0x0781, 0x5581, dev::Speed::SuperSpeedGen1)).companion =
        at("C", {1});
    auto g = tp::build_physical_topology(one_controller(root));

    // The pair is named after port 5, which holds the device, and is also placed by that number,
    // after connector 2.
    EXPECT_EQ(node_ids(g),
              (std::vector<std::string>{"ctrl:C", "hub:R", "conn:C#2", "conn:C#5", "dev:00000000000000a5"}));
    const auto& pair = connector(g, "conn:C#5");
    EXPECT_EQ(pair.port_key, at("C", {5}));
    // The aliases list the keys of both ports, including the one that names the connector, in port
    // order and not with the occupied port first.
    EXPECT_EQ(pair.aliases, (std::vector<idn::PortKey>{at("C", {1}), at("C", {5})}));
    EXPECT_EQ(pair.port_numbers, (std::vector<std::uint8_t>{1, 5}));
    EXPECT_TRUE(pair.is_occupied);
    EXPECT_TRUE(pair.companion_data_available);
    EXPECT_EQ(pair.status, ConnectionStatus::DeviceConnected);
    // Edges 0 and 1 lead from the hub to its two connectors, so the first device edge is number 2.
    EXPECT_EQ(g.edges[2].id, "conn:C#5->dev:00000000000000a5");
    EXPECT_EQ(g.edges[2].speed, dev::Speed::SuperSpeedGen1);
    EXPECT_EQ(g.connectors_without_companion_data, 1U);  // port 2
    // Three listed ports give two connectors.
    EXPECT_EQ(std::get<tp::HubNodeData>(g.nodes[1].data).connector_count, 2U);
    // The port count is 5, the highest port number, although only three ports are listed.
    EXPECT_EQ(std::get<tp::HubNodeData>(g.nodes[1].data).port_count, 5U);

    // Without a device the lowest port number represents the connector.
    root.ports[2].device.reset();
    // The status is a field of its own and does not follow from removing the device, so both have
    // to be reset.
    root.ports[2].status = ConnectionStatus::NoDeviceConnected;
    g = tp::build_physical_topology(one_controller(root));
    // The connector's id and its place change together: as conn:C#1 it now comes before connector
    // 2.
    EXPECT_EQ(node_ids(g), (std::vector<std::string>{"ctrl:C", "hub:R", "conn:C#1", "conn:C#2"}));
    EXPECT_FALSE(connector(g, "conn:C#1").is_occupied);
}

TEST(ViewsTopology, CompanionOutsideTheHubAndImplausibleGroups) {
    topo::UsbHub root = hub("R", topo::HubKind::RootHub);
    add_port(root, at("C"), 1).companion = at("C", {9, 1});  // a port of another hub
    add_port(root, at("C"), 2);
    auto g = tp::build_physical_topology(one_controller(root));
    // The companion is not a port of this hub, so there is nothing to merge with, but the port
    // still counts as having companion data. Only port 2 is counted as lacking it.
    EXPECT_TRUE(connector(g, "conn:C#1").companion_data_available);
    EXPECT_FALSE(connector(g, "conn:C#2").companion_data_available);
    EXPECT_EQ(g.connectors_without_companion_data, 1U);

    // Five ports that chain into one group are shown one by one.
    topo::UsbHub five = hub("F", topo::HubKind::RootHub);
    // n % 5 + 1 closes a ring: 1 names 2, 2 names 3, 3 names 4, 4 names 5, and 5 names 1 because 5
    // % 5 is 0.
    for (std::uint8_t n = 1; n <= 5; ++n) add_port(five, at("C"), n).companion = at("C", {std::uint8_t(n % 5 + 1)});
    const auto connectors = tp::merge_companions(five.ports);
    ASSERT_EQ(connectors.size(), 5U);
    for (std::size_t i = 0; i < connectors.size(); ++i) {
        EXPECT_EQ(connectors[i].ports.size(), 1U);
        EXPECT_EQ(connectors[i].primary->number, i + 1);
        // Splitting the group does not discard the fact that each port had a companion.
        EXPECT_TRUE(connectors[i].has_companion_data);
    }
    // Four ports are still one connector.
    five.ports.pop_back();
    // Port 4 still named port 5, which has just been removed. Pointing it at port 1 closes the
    // ring again with four ports.
    five.ports[3].companion = at("C", {1});
    EXPECT_EQ(tp::merge_companions(five.ports).size(), 1U);
}

TEST(ViewsTopology, HubWithoutPortsAndHighestPortNumber) {
    topo::UsbHub root = hub("R", topo::HubKind::RootHub);
    auto g = tp::build_physical_topology(one_controller(root));
    // A hub without ports still gets its node and its edge from the controller.
    EXPECT_EQ(node_ids(g), (std::vector<std::string>{"ctrl:C", "hub:R"}));
    EXPECT_EQ(edge_ids(g), (std::vector<std::string>{"ctrl:C->hub:R"}));
    EXPECT_EQ(std::get<tp::HubNodeData>(g.nodes[1].data).connector_count, 0U);

    add_port(root, at("C"), 3);
    // Set after add_port, so that the hub claims more ports than the one it lists. The port count
    // then follows this field and not the listed port 3.
    root.highest_port_number = 8;
    g = tp::build_physical_topology(one_controller(root));
    EXPECT_EQ(std::get<tp::HubNodeData>(g.nodes[1].data).port_count, 8U);
}

// Port 1 takes the a values and port 2 the b values, and both merge into one connector. For a
// flag, one true is enough for true; otherwise one false gives false, and two unset values stay
// unset. For the status, a failure outranks connected, connected outranks reset, and enumerating
// outranks an empty port.
TEST(ViewsTopology, ConnectorFlagsAndStatusCombineItsPorts) {
    using OB = std::optional<bool>;
    struct Case {
        OB a_type_c, b_type_c, expected_type_c;
        ConnectionStatus a_status, b_status, expected_status;
    };
    const Case cases[] = {
        {std::nullopt, true, true, ConnectionStatus::DeviceConnected, ConnectionStatus::DeviceNotEnoughPower,
         ConnectionStatus::DeviceNotEnoughPower},
        {std::nullopt, false, false, ConnectionStatus::DeviceReset, ConnectionStatus::DeviceConnected,
         ConnectionStatus::DeviceConnected},
        {std::nullopt, std::nullopt, std::nullopt, ConnectionStatus::NoDeviceConnected,
         ConnectionStatus::DeviceEnumerating, ConnectionStatus::DeviceEnumerating},
        {false, true, true, ConnectionStatus::DeviceGeneralFailure, ConnectionStatus::DeviceCausedOvercurrent,
         ConnectionStatus::DeviceGeneralFailure},
        {false, false, false, ConnectionStatus::NoDeviceConnected, ConnectionStatus::NoDeviceConnected,
         ConnectionStatus::NoDeviceConnected},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        topo::UsbHub root = hub("R", topo::HubKind::RootHub);
        auto& a = add_port(root, at("C"), 1);
        a.companion = at("C", {2});
        a.is_type_c = c.a_type_c;
        // Set on port 1 alone, so the merged value must equal port 1's: an unset port does not
        // change the result.
        a.is_user_connectable = c.a_type_c;
        a.status = c.a_status;
        // All fields of a are set by now. Adding a port may move the stored ports, so a is not
        // used after this call.
        auto& b = add_port(root, at("C"), 2);
        b.companion = at("C", {1});
        b.is_type_c = c.b_type_c;
        b.status = c.b_status;
        const auto g = tp::build_physical_topology(one_controller(root));
        // Neither port has a device, only a status. The lowest number therefore names the
        // connector, even in the second case, where port 2 reports DeviceConnected.
        const auto& conn = connector(g, "conn:C#1");
        EXPECT_EQ(conn.is_type_c, c.expected_type_c) << i;
        EXPECT_EQ(conn.is_user_connectable, c.a_type_c) << i;
        EXPECT_EQ(conn.status, c.expected_status) << i;
    }
}

// Three devices share one stable id, which would give three equal node ids if nothing were added.
TEST(ViewsTopology, ClonedSerialsGiveUniqueNodeAndEdgeIds) {
    topo::UsbHub root = hub("R", topo::HubKind::RootHub);
    add_port(root, at("C"), 1, device("1111222233334444", 0x0781, 0x5581));
    add_port(root, at("C"), 2, device("1111222233334444", 0x0781, 0x5581));
    add_port(root, at("C"), 3, device("1111222233334444", 0x0781, 0x5581));
    const auto g = tp::build_physical_topology(one_controller(root));

    std::vector<std::string> devices;
    for (const auto& n : g.nodes) {
        if (n.kind() != NodeKind::Device) continue;
        const auto& d = std::get<tp::DeviceNodeData>(n.data);
        // The stable id itself is left unchanged; only the node id is made unique.
        EXPECT_EQ(d.stable_id, "1111222233334444");
        devices.push_back(d.id);
    }
    // The first device met keeps the plain id. Later ones get "@" and the key of their port, so
    // these ids depend on the order of the walk.
    EXPECT_EQ(devices, (std::vector<std::string>{"dev:1111222233334444", "dev:1111222233334444@C#2",
                                                 "dev:1111222233334444@C#3"}));
    const auto nodes = node_ids(g);
    const auto edges = edge_ids(g);
    // A set drops duplicates, so equal sizes mean that no id occurs twice.
    EXPECT_EQ(std::set<std::string>(nodes.begin(), nodes.end()).size(), nodes.size());
    EXPECT_EQ(std::set<std::string>(edges.begin(), edges.end()).size(), edges.size());
}

TEST(ViewsTopology, JsonFormOfNodesAndEdges) {
    auto s = nested();
    auto& root = s.controllers[0].root_hub;
    // Sets one value each on connector 2, the root hub and D3, which are nodes 7, 1 and 6 below.
    // Nodes that were left alone show how an unset value is written.
    root.ports[1].is_type_c = true;
    root.is_bus_powered = q::Qualified<bool>::of(false, q::DataQuality::Derived, q::DataSource::IoRegistryUsb);
    root.ports[0].device->child_hub->ports[0].device->problem_code = 43;
    const auto g = nlohmann::ordered_json::parse(tp::to_compact_json(tp::build_physical_topology(s)));

    // Returns the keys in the order written, which ordered_json keeps when parsing.
    auto keys = [](const nlohmann::ordered_json& o) {
        std::vector<std::string> out;
        for (const auto& item : o.items()) out.push_back(item.key());
        return out;
    };
    using K = std::vector<std::string>;
    EXPECT_EQ(keys(g), (K{"nodes", "edges", "connectorsWithoutCompanionData"}));
    // Each kind of node has its own set of keys, but kind and id come first in all four.
    EXPECT_EQ(keys(g["nodes"][0]), (K{"kind", "id", "controllerId", "name", "service", "isXhci", "deviceCount"}));
    EXPECT_EQ(keys(g["nodes"][1]), (K{"kind", "id", "instanceId", "hubKind", "portCount", "connectorCount",
                                      "occupiedCount", "deviceCount", "depth", "isBusPowered"}));
    EXPECT_EQ(keys(g["nodes"][2]), (K{"kind", "id", "portKey", "aliases", "portNumbers", "isTypeC", "isUserConnectable",
                                      "status", "companionDataAvailable", "isOccupied"}));
    EXPECT_EQ(keys(g["nodes"][3]), (K{"kind", "id", "stableId", "name", "category", "speed", "capableSpeed", "vid",
                                      "pid", "isHub", "problemCode", "portKey"}));
    EXPECT_EQ(keys(g["edges"][0]), (K{"id", "source", "target", "kind", "speed"}));

    EXPECT_EQ(g["nodes"][0]["kind"], "controller");
    EXPECT_EQ(g["nodes"][1]["kind"], "hub");
    EXPECT_EQ(g["nodes"][1]["hubKind"], "rootHub");
    // Only the plain value is written, without its quality and source. Hub H2 has no value set and
    // gets null.
    EXPECT_EQ(g["nodes"][1]["isBusPowered"], false);
    EXPECT_EQ(g["nodes"][4]["isBusPowered"], nullptr);
    EXPECT_EQ(g["nodes"][2]["kind"], "connector");
    EXPECT_EQ(g["nodes"][2]["status"], "deviceConnected");
    EXPECT_EQ(g["nodes"][2]["isTypeC"], nullptr);
    // Node 7 is the empty connector 2. It comes last because the whole subtree of connector 1 is
    // listed before it.
    EXPECT_EQ(g["nodes"][7]["isTypeC"], true);
    EXPECT_EQ(g["nodes"][3]["kind"], "device");
    EXPECT_EQ(g["nodes"][3]["category"], "hub");
    EXPECT_EQ(g["nodes"][3]["isHub"], true);
    EXPECT_EQ(g["nodes"][3]["problemCode"], nullptr);
    EXPECT_EQ(g["nodes"][6]["problemCode"], 43);
    // D3's key is the chain of the port it is plugged into, through connector 1 of the root hub
    // and then port 1 of H2.
    EXPECT_EQ(g["nodes"][6]["portKey"], (nlohmann::ordered_json{{"controllerId", "C"}, {"portChain", {1, 1}}}));
    EXPECT_EQ(g["edges"][1]["kind"], "attachment");
    EXPECT_EQ(g["edges"][1]["speed"], "highSpeed");
    EXPECT_EQ(g["edges"][6]["kind"], "rootHub");
    // An edge without a speed keeps the key and has null as its value.
    EXPECT_EQ(g["edges"][6]["speed"], nullptr);
    // Still 3: the type C flag set on connector 2 does not count as companion data.
    EXPECT_EQ(g["connectorsWithoutCompanionData"], 3);
}

}  // namespace views_topology_test_cases
}  // namespace
