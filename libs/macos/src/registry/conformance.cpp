#include "kalvera_macos/registry/conformance.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace kalvera_macos::registry {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Explicit class → parent pairs.
constexpr std::array kExplicit = {
    Pair{"IORegistryEntry", "OSObject"},
    Pair{"IOService", "IORegistryEntry"},
    // host controllers
    Pair{"AppleUSBHostController", "IOService"},
    Pair{"AppleUSBXHCI", "AppleUSBHostController"},
    Pair{"AppleUSBEHCI", "AppleUSBHostController"},
    Pair{"AppleUSBOHCI", "AppleUSBHostController"},
    Pair{"AppleUSBUHCI", "AppleUSBHostController"},
    Pair{"AppleUSBXHCIPCI", "AppleUSBXHCI"},
    Pair{"AppleUSBEHCIPCI", "AppleUSBEHCI"},
    Pair{"AppleUSBOHCIPCI", "AppleUSBOHCI"},
    Pair{"AppleUSBUHCIPCI", "AppleUSBUHCI"},
    // the virtual host controller of Macs with a T2 chip
    Pair{"AppleUSBVHCI", "AppleUSBHostController"},
    Pair{"AppleUSBVHCIBCE", "AppleUSBVHCI"},
    // ports
    Pair{"AppleUSBHostPort", "IOService"},
    Pair{"AppleUSBXHCIPort", "AppleUSBHostPort"},
    Pair{"AppleUSB20XHCIPort", "AppleUSBXHCIPort"},
    Pair{"AppleUSB30XHCIPort", "AppleUSBXHCIPort"},
    Pair{"AppleUSB20XHCITypeCPort", "AppleUSB20XHCIPort"},
    Pair{"AppleUSB30XHCITypeCPort", "AppleUSB30XHCIPort"},
    Pair{"AppleUSBHubPort", "AppleUSBHostPort"},
    Pair{"AppleUSB20HubPort", "AppleUSBHubPort"},
    Pair{"AppleUSB30HubPort", "AppleUSBHubPort"},
    Pair{"AppleUSB20InternalHubPort", "AppleUSB20HubPort"},
    Pair{"AppleUSBEHCIPort", "AppleUSBHostPort"},
    // hubs
    Pair{"AppleUSBHub", "IOService"},
    Pair{"AppleUSB20Hub", "AppleUSBHub"},
    Pair{"AppleUSB30Hub", "AppleUSBHub"},
    Pair{"AppleUSB20InternalHub", "AppleUSB20Hub"},
    Pair{"AppleUSB20InternalIntelHub", "AppleUSB20InternalHub"},
    // devices and interfaces
    Pair{"IOUSBHostDevice", "IOService"},
    Pair{"IOUSBHostInterface", "IOService"},
    Pair{"AppleUSBHostCompositeDevice", "IOService"},
    Pair{"IOMedia", "IOService"},
    Pair{"IONetworkInterface", "IOService"},
};

bool starts_with(std::string_view s, std::string_view p) noexcept { return s.starts_with(p); }
bool ends_with(std::string_view s, std::string_view p) noexcept { return s.ends_with(p); }
bool contains(std::string_view s, std::string_view p) noexcept { return s.find(p) != std::string_view::npos; }

// Driver classes the explicit list does not name, recognised by their names:
// "AppleUSB…Port" is a port, "AppleUSB…Hub" a hub, and a class naming XHCI,
// EHCI, OHCI or UHCI (not a port) a host controller of that kind.
std::optional<std::string_view> pattern_parent(std::string_view c) noexcept {
    if (starts_with(c, "AppleUSB") && ends_with(c, "Port")) {
        if (contains(c, "XHCI")) return "AppleUSBXHCIPort";
        if (contains(c, "Hub")) return "AppleUSBHubPort";
        return "AppleUSBHostPort";
    }
    if (starts_with(c, "AppleUSB") && ends_with(c, "Hub")) return "AppleUSBHub";
    if (ends_with(c, "Port")) return std::nullopt;
    if (contains(c, "XHCI")) return "AppleUSBXHCI";
    if (contains(c, "EHCI")) return "AppleUSBEHCI";
    if (contains(c, "OHCI")) return "AppleUSBOHCI";
    if (contains(c, "UHCI")) return "AppleUSBUHCI";
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> builtin_parent(std::string_view class_name) noexcept {
    for (const auto& [cls, parent] : kExplicit)
        if (cls == class_name) return parent;
    if (class_name == "OSObject" || class_name.empty()) return std::nullopt;
    return pattern_parent(class_name);
}

std::optional<std::string_view> ClassTable::parent_of(std::string_view class_name) const noexcept {
    if (auto it = extra_.find(class_name); it != extra_.end()) return std::string_view(it->second);
    return builtin_parent(class_name);
}

std::vector<std::string> ClassTable::lineage(std::string_view class_name) const {
    std::vector<std::string> out;
    std::set<std::string_view> seen;
    std::optional<std::string_view> current = class_name;
    while (current && !current->empty() && seen.insert(*current).second) {
        out.emplace_back(*current);
        current = parent_of(*current);
    }
    return out;
}

// Each class is walked over once: a walk stops at a class already known to
// end without a loop, so a long chain costs its length, not its length cubed.
std::optional<std::string> ClassTable::find_cycle() const {
    std::set<std::string_view> ends_without_loop;
    for (const auto& [cls, parent] : extra_) {
        std::set<std::string_view> walked{cls};
        std::optional<std::string_view> current = std::string_view(parent);
        while (current && !current->empty() && !ends_without_loop.contains(*current)) {
            if (!walked.insert(*current).second) return cls;
            current = parent_of(*current);
        }
        ends_without_loop.merge(walked);
    }
    return std::nullopt;
}

}  // namespace kalvera_macos::registry
