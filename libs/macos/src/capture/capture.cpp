/*
 * Copies registry subtrees into RegistryNode trees, one for each host controller.
 * capture_controllers finds the roots, and capture descends from each of them, asking child_kind
 * which children to keep and under which kind. A node takes its children first, then its
 * properties and names, and a device also takes the power values of its configuration with index
 * 0.
 */
#include "kalvera_macos/capture/capture.hpp"

#include "kalvera_macos/usb_device.hpp"

namespace kalvera_macos::capture {

// The pointers lead into this node's own children, so they dangle once the node is gone or that
// container changes.
std::vector<const RegistryNode*> RegistryNode::children_with(NodeKind wanted) const {
    std::vector<const RegistryNode*> out;
    for (const auto& c : children)
        if (c.kind == wanted) out.push_back(&c);
    return out;
}

const RegistryNode* RegistryNode::first_child(NodeKind wanted) const {
    for (const auto& c : children)
        if (c.kind == wanted) return &c;
    return nullptr;
}

namespace {

// The kind a child gets below a parent of `parent`, if it is kept.
std::optional<NodeKind> child_kind(NodeKind parent, const iokit::IoObject& child) {
    // A child that gets no kind is dropped with everything below it, because capture does not
    // descend into it. An external hub therefore shows up as port, device, hub, port.
    switch (parent) {
        case NodeKind::Controller:
        case NodeKind::Hub:
            if (child.conforms_to("AppleUSBHostPort")) return NodeKind::Port;
            return std::nullopt;
        case NodeKind::Port:
            if (child.conforms_to("IOUSBHostDevice")) return NodeKind::Device;
            return std::nullopt;
        case NodeKind::Device:
            if (child.conforms_to("AppleUSBHub")) return NodeKind::Hub;
            if (child.conforms_to("IOUSBHostInterface")) return NodeKind::Interface;
            return std::nullopt;
        case NodeKind::Interface:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

RegistryNode capture(const iokit::IoObject& entry, NodeKind kind, unsigned depth, usb_access::DeviceAccess& usb) {
    RegistryNode node;
    node.kind = kind;
    // The root has depth 0. A node at kMaxCaptureDepth still takes its children, so the deepest
    // nodes sit one level below that and have none.
    if (depth <= kMaxCaptureDepth && kind != NodeKind::Interface) {
        for (auto& child : entry.children()) {
            if (auto k = child_kind(kind, child)) node.children.push_back(capture(child, *k, depth + 1, usb));
        }
    }
    static const iokit::KeySet kKeys(kCaptureKeys);
    node.properties = entry.properties(kKeys);
    if (kind == NodeKind::Device) {
        // On a failed read both keys stay absent, so a missing value can be told apart from a real
        // zero.
        if (auto power = usb_device::configuration_power(usb, entry)) {
            node.properties.insert_or_assign("kalvera.bmAttributes",
                                             iokit::PropValue{iokit::PropValue::Int{power->first}});
            node.properties.insert_or_assign("kalvera.bMaxPower",
                                             iokit::PropValue{iokit::PropValue::Int{power->second}});
        }
    }
    node.class_name = entry.class_name().value_or(std::string());
    node.entry_name = entry.entry_name().value_or(std::string());
    if (kind == NodeKind::Controller) node.registry_path = entry.registry_path();
    return node;
}

std::expected<std::vector<RegistryNode>, error::MacError> capture_controllers(registry::Registry& registry,
                                                                              usb_access::DeviceAccess& usb) {
    auto controllers = iokit::matching_services(registry, "AppleUSBHostController");
    // Only a failed controller lookup is an error; an unreadable name inside a node just becomes
    // an empty string.
    if (!controllers) return std::unexpected(controllers.error());
    std::vector<RegistryNode> nodes;
    nodes.reserve(controllers->size());
    for (const auto& c : *controllers) nodes.push_back(capture(c, NodeKind::Controller, 0, usb));
    return nodes;
}

}  // namespace kalvera_macos::capture
