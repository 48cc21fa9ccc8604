/*
 * Turns a topology graph of nodes and edges into JSON text. to_compact_json creates a text sink
 * and passes it with the graph to write_json, which opens the outer object and hands the node and
 * edge lists to json::field. A node becomes one flat object: its kind comes first, then the fields
 * of whichever data type it holds, picked by overload. The sink is a template parameter in the
 * writing functions, so the same code can feed other sink types.
 */
#include "kalvera_core/topology.hpp"
#include "kalvera_platform/json/tree_sink.hpp"

namespace kalvera_core::topology {

namespace json = kalvera_platform::json;

namespace {

// Writes fields only and leaves begin_object and end_object to the caller, so the members land in
// the object that already carries "kind". An object opened here would nest them instead.
template <class Sink>
void write_fields(Sink& sink, const ControllerNodeData& d) {
    json::field(sink, "id", d.id);
    json::field(sink, "controllerId", d.controller_id);
    json::field(sink, "name", d.name);
    json::field(sink, "service", d.service);
    json::field(sink, "isXhci", d.is_xhci);
    json::field(sink, "deviceCount", d.device_count);
}

template <class Sink>
void write_fields(Sink& sink, const HubNodeData& d) {
    json::field(sink, "id", d.id);
    json::field(sink, "instanceId", d.instance_id);
    json::field(sink, "hubKind", d.hub_kind);
    json::field(sink, "portCount", d.port_count);
    json::field(sink, "connectorCount", d.connector_count);
    json::field(sink, "occupiedCount", d.occupied_count);
    json::field(sink, "deviceCount", d.device_count);
    json::field(sink, "depth", d.depth);
    json::field(sink, "isBusPowered", d.is_bus_powered);
}

template <class Sink>
void write_fields(Sink& sink, const ConnectorNodeData& d) {
    json::field(sink, "id", d.id);
    json::field(sink, "portKey", d.port_key);
    json::field(sink, "aliases", d.aliases);
    json::field(sink, "portNumbers", d.port_numbers);
    json::field(sink, "isTypeC", d.is_type_c);
    json::field(sink, "isUserConnectable", d.is_user_connectable);
    json::field(sink, "status", d.status);
    json::field(sink, "companionDataAvailable", d.companion_data_available);
    json::field(sink, "isOccupied", d.is_occupied);
}

template <class Sink>
void write_fields(Sink& sink, const DeviceNodeData& d) {
    json::field(sink, "id", d.id);
    json::field(sink, "stableId", d.stable_id);
    json::field(sink, "name", d.name);
    json::field(sink, "category", d.category);
    json::field(sink, "speed", d.speed);
    json::field(sink, "capableSpeed", d.capable_speed);
    json::field(sink, "vid", d.vid);
    json::field(sink, "pid", d.pid);
    json::field(sink, "isHub", d.is_hub);
    json::field(sink, "problemCode", d.problem_code);
    json::field(sink, "portKey", d.port_key);
}

}  // namespace

template <class Sink>
void write_json(Sink& sink, const TopoNode& node) {
    sink.begin_object();
    json::field(sink, "kind", node.kind());
    // The visitor is generic, so overload resolution picks write_fields by the type held in
    // node.data. A new alternative in the variant needs its own overload, or this line stops
    // compiling.
    std::visit([&sink](const auto& data) { write_fields(sink, data); }, node.data);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const TopoEdge& edge) {
    sink.begin_object();
    json::field(sink, "id", edge.id);
    json::field(sink, "source", edge.source);
    json::field(sink, "target", edge.target);
    json::field(sink, "kind", edge.kind);
    json::field(sink, "speed", edge.speed);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const PhysicalTopology& graph) {
    sink.begin_object();
    json::field(sink, "nodes", graph.nodes);
    json::field(sink, "edges", graph.edges);
    json::field(sink, "connectorsWithoutCompanionData", graph.connectors_without_companion_data);
    sink.end_object();
}

KALVERA_JSON_INSTANTIATE(TopoNode);
KALVERA_JSON_INSTANTIATE(TopoEdge);
KALVERA_JSON_INSTANTIATE(PhysicalTopology);

std::string to_compact_json(const PhysicalTopology& graph) {
    json::TextSink sink(json::TextSink::Style::Compact);
    // An estimate that limits reallocation while the text grows: 10 nodes and 9 edges reserve 3200
    // + 1440 + 64 = 4704. The list of connectors without companion data is not counted separately.
    sink.reserve(graph.nodes.size() * 320 + graph.edges.size() * 160 + 64);
    write_json(sink, graph);
    return sink.take();
}

}  // namespace kalvera_core::topology
