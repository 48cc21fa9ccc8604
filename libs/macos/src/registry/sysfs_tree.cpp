// Builds the live registry tree from the kernel's device folders:
//
//   root ── controller (the host controller device; the USB 2 and SuperSpeed root
//           │           hubs of one xHCI controller together)
//           ├── port (the root hubs' ports, numbered on: SuperSpeed after USB 2)
//           │   └── device ── hub (the hub interface) ── port ── device …
//           │              └── interface ── disk driver ── media ── partitions
//           │                            └── network interface
//           …
//        ── battery, USB Power Delivery sources (from the power supply class)

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "kalvera_macos/iokit.hpp"
#include "kalvera_macos/registry/sysfs_registry.hpp"
#include "registry/sysfs_entry.hpp"
#include "registry/sysfs_files.hpp"

namespace kalvera_macos::registry::sysfs {

namespace fs = std::filesystem;

namespace {

// Appended to the end of every lineage except that of the tree's root, which names just
// IORegistryEntry and OSObject. Matching the class IOService therefore finds all entries but the
// root.
const std::vector<std::string> kBase = {"IOService", "IORegistryEntry", "OSObject"};

// Builds the class list that SysfsEntry::conforms_to() searches, most specific name first. That
// search compares whole names, so each class an entry should match must be listed: {"usb_port",
// "AppleUSBHostPort"} gives those two and then the three of kBase. The names are copied, so the
// views passed in need not outlive the call.
std::vector<std::string> lineage(std::initializer_list<std::string_view> own) {
    std::vector<std::string> out;
    for (auto c : own) out.emplace_back(c);
    out.insert(out.end(), kBase.begin(), kBase.end());
    return out;
}

// A device folder's name: "usb3" (a root hub), "3-1.4" (a device).
bool is_root_hub_name(std::string_view name) {
    // A bare "usb" has no bus number and is refused. Everything after the prefix must be a digit,
    // so "usb3" passes and "usb3-port1" does not.
    if (name.size() <= 3 || name.substr(0, 3) != "usb") return false;
    return std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Needs a dash with at least one character on either side and otherwise just digits and dots.
// "3-1.4" passes; "usb3" has no dash, and "3-0:1.0" fails on its colon.
bool is_device_name(std::string_view name) {
    const auto dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 >= name.size()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

// bcdUSB from the "version" attribute (" 2.00", " 3.10": two hexadecimal fields).
std::optional<std::uint16_t> bcd_from_version(std::string_view text) {
    // " 3.10" splits into " 3" and "10", both read as hexadecimal, and gives 0x0310. Each half
    // must fit in a byte, or the major number would run out of the 16 bits and the minor number
    // into the major one.
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto major = parse_number(text.substr(0, dot), 16);
    const auto minor = parse_number(text.substr(dot + 1), 16);
    if (!major || !minor || *major > 0xFF || *minor > 0xFF) return std::nullopt;
    return static_cast<std::uint16_t>((*major << 8) | *minor);
}

// The connection speed code and link rate of the "speed" attribute; a
// SuperSpeedPlus link of 10 Gbit/s on two lanes is Gen 1x2, on one lane Gen 2x1.
struct LinkSpeed {
    // Left empty for a speed text that link_speed() does not know; usb_device() then leaves the
    // matching property out instead of reporting a made-up speed.
    std::optional<std::int64_t> code;
    std::optional<std::int64_t> bits_per_second;
};

// Compares the attribute's text exactly and does no arithmetic on it. `lanes` matters for "10000"
// alone: two lanes give code 4, the same as "5000", and one lane gives code 5, while the bit rate
// is 10'000'000'000 in both cases.
LinkSpeed link_speed(std::string_view speed, std::uint64_t lanes) {
    if (speed == "1.5") return {2, 1'500'000};
    if (speed == "12") return {1, 12'000'000};
    if (speed == "480") return {3, 480'000'000};
    if (speed == "5000") return {4, 5'000'000'000};
    if (speed == "10000") return lanes >= 2 ? LinkSpeed{4, 10'000'000'000} : LinkSpeed{5, 10'000'000'000};
    if (speed == "20000") return {6, 20'000'000'000};
    return {};
}

std::uint32_t location_id(std::uint64_t bus, const std::vector<std::uint64_t>& ports) {
    return registry::sysfs_location_id(bus, ports);
}

// Reads a little-endian 16-bit field: the bytes 09 21 give 0x2109. There is no bounds check here,
// so the caller must make sure that `at` + 1 lies inside the span.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The container id of a BOS copy, written as a GUID; none without that capability.
std::optional<std::string> container_id(std::span<const std::uint8_t> bos) {
    // A BOS starts with a five-byte header: its own length, type 0x0F, the total length in two
    // bytes and the number of capabilities. Anything shorter or of another type is not walked.
    if (bos.size() < 5 || bos[1] != 0x0F) return std::nullopt;
    // The total length comes from the device, so it is capped at the bytes really read; the walk
    // below trusts `total` as its end.
    const std::size_t total = std::min<std::size_t>(le16(bos, 2), bos.size());
    // The first capability follows the header, whose length is its first byte. If that byte is 0,
    // the walk starts on the header itself, reads a length of 0 and ends at once.
    std::size_t at = bos[0];
    while (at + 3 <= total) {
        const std::size_t length = bos[at];
        // A length below 3 cannot hold the length, type and capability type read here, and a
        // length of 0 would keep `at` in place forever. A descriptor that runs past the end stops
        // the walk too, which keeps the reads below inside the span.
        if (length < 3 || at + length > total) break;
        // Type 0x10 is a device capability and capability type 0x04 the container id. Its 16 id
        // bytes come after a four-byte head (length, type, capability type, one reserved byte),
        // hence the minimum of 20 and the offset of 4.
        if (bos[at + 1] == 0x10 && bos[at + 2] == 0x04 && length >= 20) {
            const auto u = bos.subspan(at + 4, 16);
            // The first three groups of a GUID are stored little-endian, so their bytes are
            // swapped: 78 56 34 12 prints as 12345678. The last eight bytes are printed in the
            // order they are stored.
            return fmt::format(
                "{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                u[3], u[2], u[1], u[0], u[5], u[4], u[7], u[6], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
        }
        at += length;
    }
    return std::nullopt;
}

// The text of a string attribute, repaired to UTF-8; none when absent.
std::optional<std::string> text_attribute(const Folder& dir, std::string_view name) {
    auto text = attribute(dir, name);
    if (!text) return std::nullopt;
    return iokit::buffer_to_string(std::span<const char>(text->data(), text->size()));
}

// A value that could not be read leaves its key out of the table, so a reader can tell "unknown"
// from 0. Callers can pass the result of an attribute read straight in. A key that is already
// there is replaced.
void put_int(PropertyTable& t, std::string_view key, std::optional<std::uint64_t> value) {
    if (value) t.insert_or_assign(std::string(key), CfValue::unsigned_integer(*value));
}

// Skips a text that is absent; a text that is present but empty is still stored.
void put_text(PropertyTable& t, std::string_view key, std::optional<std::string> value) {
    if (value) t.insert_or_assign(std::string(key), CfValue::string(std::move(*value)));
}

// The number of a port folder: "usb2-port3", "1-4-port2", or "port2" as kernels
// before 3.16 named them.
std::optional<std::uint64_t> port_of_name(std::string_view name) {
    // Takes the last "port" in the name and wants it at the start or right after a dash.
    // "1-4-port2" gives 2 and "port2" gives 2, while a name such as "transport1" is refused
    // because an "s" stands before the word.
    const auto at = name.rfind("port");
    if (at == std::string_view::npos || (at != 0 && name[at - 1] != '-')) return std::nullopt;
    return parse_number(name.substr(at + 4), 10);
}

struct PortDir {
    std::uint64_t number = 0;  // within its hub
    // None when the port is known just by its number, from the hub's "maxchild" count; port() then
    // makes up a name and gives the entry no path.
    std::optional<fs::path> dir;
};

// Reads the bus once and is then thrown away; build_tree() makes a new one for each reading. The
// maps filled by index_usb() are not changed afterwards, which matters because later steps keep
// pointers into them. What has to survive from one reading to the next is the IdTable, which
// belongs to the caller and must outlive the builder.
class Builder {
public:
    // relative() compares paths as text, so the root is normalised first. `sys_` is made from
    // `root_`, which works because `root_` is declared before it and members are initialised in
    // that order.
    Builder(const fs::path& root, IdTable& ids) : root_(root.lexically_normal()), sys_(root_ / "sys"), ids_(ids) {}

    // The order of the steps matters. index_usb() fills the maps from which add_controllers()
    // builds the USB part, and that in turn records the interface entries to which
    // add_storage_and_network() attaches disks and network interfaces. The power supplies hang
    // directly below the root and depend on nothing but the root entry.
    SysfsEntryPtr build() {
        root_entry_ = make("root", "", "IORegistryEntry", {"IORegistryEntry", "OSObject"}, "Root", "IOService:/", {});
        index_usb();
        add_controllers();
        add_storage_and_network();
        add_power_supplies();
        return root_entry_;
    }

private:
    // One entry of the USB bus listing: `name` is the name in that listing, `dir` the device
    // folder its link leads to, or the listed path itself when it is not a link.
    struct UsbDir {
        fs::path dir;
        std::string name;
    };

    // The sys-relative form of a folder below the root.
    std::string relative(const fs::path& dir) const {
        // "/sys/devices/pci0/usb3" becomes "devices/pci0/usb3" when the root is "/". A uevent's
        // devpath without its leading slash has this same form, and that is how an event finds its
        // entry in the tree by path. The slash at the end of `base` keeps a folder like "/system"
        // from matching; a path outside is returned unchanged.
        std::string s = dir.string();
        const std::string base = sys_.string() + "/";
        if (s.compare(0, base.size(), base) == 0) return s.substr(base.size());
        return s;
    }

    // Makes an entry whose id hangs on kind and key, so the same folder keeps its id from one
    // reading to the next as long as the IdTable lives. The kind keeps apart entries that share a
    // folder, such as a hub and its interface. An entry made from an event uses the same "device:"
    // key and so gets the id the tree gave that device.
    SysfsEntryPtr make(std::string_view kind, const std::string& key, std::string cls, std::vector<std::string> lin,
                       std::string name, std::optional<std::string> path, PropertyTable props) {
        const auto id = ids_.id(fmt::format("{}:{}", kind, key));
        return std::make_shared<SysfsEntry>(id, std::move(cls), std::move(lin), std::move(name), std::move(path),
                                            std::make_shared<const PropertyTable>(std::move(props)));
    }

    // The folders of the USB bus by name, and the interfaces of each device.
    void index_usb() {
        std::error_code ec;
        // The listing folder is opened once so that each link in it can be read by name, without
        // walking the path again for every device.
        const Folder listed(sys_ / "bus/usb/devices");
        // The error_code forms of the constructor and of increment() do not throw: a folder that
        // is missing gives an empty listing, and an error on the way ends the loop with what was
        // found so far.
        for (fs::directory_iterator it(listed.path(), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const fs::path dir = listed.link_target(name).value_or(it->path());
            if (is_root_hub_name(name)) {
                root_hubs_.push_back({dir, name});
            } else if (const auto colon = name.find(':'); colon != std::string::npos) {
                // Grouped by what stands before the colon: "1-2:1.0" goes to device "1-2". A root
                // hub's interface "3-0:1.0" goes to "3-0", the key controller() asks for. Testing
                // for the colon comes before the device test because an interface name also holds
                // a dash.
                interfaces_[name.substr(0, colon)].push_back({dir, name});
            } else if (is_device_name(name)) {
                devices_.emplace(name, dir);
            }
        }
        // A listing that broke off for want of a descriptor would look as if devices had left.
        // Passing the error on lets SysfsRegistry::State::build() see the shortage and read the
        // bus again.
        if (ec) note_open_failure(ec.value());
        for (auto& [device, list] : interfaces_) {
            // Sorted by number, not by text: as text, "1-2:1.10" would come before "1-2:1.9".
            std::sort(list.begin(), list.end(), [](const UsbDir& a, const UsbDir& b) {
                return interface_order(a.name) < interface_order(b.name);
            });
        }
    }

    // (configuration, interface number) of an interface folder name "1-2:1.3".
    static std::pair<std::uint64_t, std::uint64_t> interface_order(std::string_view name) {
        // The dot is searched from the end, since a device name may hold dots itself: "1-1.4:1.0"
        // gives (1, 0). A name without a dot after its colon gives (0, 0) and sorts to the front.
        const auto colon = name.find(':');
        const auto dot = name.rfind('.');
        if (colon == std::string_view::npos || dot == std::string_view::npos || dot < colon) return {0, 0};
        return {parse_number(name.substr(colon + 1, dot - colon - 1), 10).value_or(0),
                parse_number(name.substr(dot + 1), 10).value_or(0)};
    }

    // The hub interface of a hub device: the first of class 9, otherwise the
    // first. `device_dir` is the device's folder, which holds its interfaces.
    const UsbDir* hub_interface(const std::string& device, const Folder& device_dir) const {
        // The pointer returned leads into `interfaces_` and stays valid because that map is left
        // alone once index_usb() is done. It is null when the device has no interface folder, and
        // callers must allow for that.
        const auto it = interfaces_.find(device);
        if (it == interfaces_.end() || it->second.empty()) return nullptr;
        for (const auto& i : it->second) {
            // An interface folder normally lies inside its device's folder, which is already open,
            // so the class is read from there; otherwise the full path is used. A class that
            // cannot be read compares unequal to 9 and is passed over.
            const auto below = device_dir.name_below(i.dir, "bInterfaceClass");
            const auto cls = below ? hex_attribute(device_dir, *below) : hex_attribute(i.dir, "bInterfaceClass");
            if (cls == 9u) return &i;
        }
        return &it->second.front();
    }

    // The last part of the target of the link `name` in `dir`, read from `base`
    // when `dir` lies below it.
    static std::optional<std::string> link_name_in(const Folder& base, const fs::path& dir, std::string_view name) {
        if (const auto below = base.name_below(dir, name)) return base.link_name(*below);
        return link_name(dir / name);
    }

    // The ports of a hub: its port folders ("<hub>-portN") in number order, or,
    // without them, the numbers 1 to maxchild.
    std::vector<PortDir> hub_ports(const fs::path& hub_device_dir, const UsbDir* iface) const {
        std::vector<PortDir> ports;
        if (iface) {
            std::error_code ec;
            for (fs::directory_iterator it(iface->dir, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                // Port numbers start at 1, and 255 is the most a hub can have. Other folders of
                // the interface, which carry no port number, are passed over here.
                if (auto n = port_of_name(name); n && *n > 0 && *n < 256) ports.push_back({*n, it->path()});
            }
        }
        // Also reached when the hub has no interface folder or its listing failed. A hub with a
        // "maxchild" of 4 then gets ports 1 to 4 without folders; the count is capped at 255 like
        // the numbers above.
        if (ports.empty()) {
            const auto count = dec_attribute(hub_device_dir, "maxchild").value_or(0);
            for (std::uint64_t n = 1; n <= std::min<std::uint64_t>(count, 255); ++n) ports.push_back({n, std::nullopt});
        }
        // A directory listing comes in no fixed order; sorting gives the ports the same order in
        // every reading.
        std::sort(ports.begin(), ports.end(), [](const PortDir& a, const PortDir& b) { return a.number < b.number; });
        return ports;
    }

    void add_controllers() {
        // Root hubs by their controller (the folder above them), in bus order.
        std::map<fs::path, std::vector<std::pair<std::uint64_t, const UsbDir*>>> by_controller;
        // Pointers to the elements of `root_hubs_` are kept from here on, so nothing may be added
        // to that vector any more.
        for (const auto& hub : root_hubs_) {
            // The bus number comes from "busnum", else from the digits in the name ("usb3" gives
            // 3), else it is 0.
            const auto bus =
                dec_attribute(hub.dir, "busnum").value_or(parse_number(hub.name.substr(3), 10).value_or(0));
            by_controller[hub.dir.parent_path()].emplace_back(bus, &hub);
        }
        std::vector<std::pair<std::uint64_t, SysfsEntryPtr>> controllers;
        for (auto& [dir, hubs] : by_controller) {
            // The hub with the lowest bus number comes first. Its bus gives the controller's
            // location id and its place among the controllers, and its ports are numbered first.
            std::sort(hubs.begin(), hubs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            controllers.emplace_back(hubs.front().first, controller(dir, hubs));
        }
        // Controllers with the same bus number, for instance 0 when none could be read, keep the
        // path order they had in the map.
        std::stable_sort(controllers.begin(), controllers.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [bus, entry] : controllers) root_entry_->add_child(root_entry_, std::move(entry));
    }

    // Makes the entry of one host controller and, below it, the ports of all its root hubs. `hubs`
    // must hold at least one hub and be sorted by bus, since the first one is used without a
    // check.
    SysfsEntryPtr controller(const fs::path& dir, const std::vector<std::pair<std::uint64_t, const UsbDir*>>& hubs) {
        const std::string driver = link_name(dir / "driver").value_or("usb_host_controller");
        std::string upper = driver;
        // std::toupper is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast.
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::vector<std::string> lin{driver};
        // The driver's name tells the family: "xhci_hcd" becomes "XHCI_HCD", holds "XHCI" and adds
        // the class AppleUSBXHCI. The first family found wins; a driver that matches none still
        // gets the general controller class below.
        for (std::string_view family : {"XHCI", "EHCI", "OHCI", "UHCI"}) {
            if (upper.find(family) != std::string::npos) {
                lin.push_back(fmt::format("AppleUSB{}", family));
                break;
            }
        }
        lin.emplace_back("AppleUSBHostController");
        lin.insert(lin.end(), kBase.begin(), kBase.end());

        PropertyTable props;
        std::uint16_t revision = 0;
        // The highest version among the root hubs counts for the controller: 0x0200 and 0x0310
        // give 0x0310, written as "3.10". If none can be read, the revision stays 0 and the
        // property is left out.
        for (const auto& [bus, hub] : hubs) {
            if (auto v = attribute(hub->dir, "version"))
                revision = std::max(revision, bcd_from_version(*v).value_or(0));
        }
        put_int(props, "locationID", location_id(hubs.front().first, {}));
        if (revision)
            put_text(props, "UsbHostControllerProtocolRevision",
                     fmt::format("{:x}.{:02x}", revision >> 8, revision & 0xFF));
        put_int(props, "vendor-id", hex_attribute(dir, "vendor"));
        put_int(props, "device-id", hex_attribute(dir, "device"));
        put_int(props, "revision-id", hex_attribute(dir, "revision"));

        const std::string rel = relative(dir);
        auto entry =
            make("controller", rel, driver, std::move(lin), dir.filename().string(), plane_path(rel), std::move(props));

        // The root hubs' ports, numbered on across the hubs; a port and its peer
        // (the other half of the same connector) share a connector number.
        struct RootPort {
            // A root port has two numbers: `hub_port` counts within its own root hub and forms
            // device names and location ids, `number` counts across all root hubs of the
            // controller and becomes the "port" property.
            std::uint64_t bus;
            std::uint64_t hub_port;
            std::uint64_t number;
            std::optional<fs::path> dir;
            const UsbDir* hub;
        };
        // Each root hub's folder is opened once here and used again when its ports are built
        // further down. A Folder cannot be copied, so the map holds it through a pointer.
        std::map<const UsbDir*, std::unique_ptr<Folder>> hub_dirs;
        std::vector<RootPort> ports;
        std::map<fs::path, std::uint64_t> number_of_dir;
        std::uint64_t offset = 0;
        // Numbers the ports on from hub to hub: with 16 ports on usb1, port 1 of usb2 becomes 17.
        // This loop just collects and numbers; the entries follow in a second loop, because a
        // port's peer may belong to a hub that has not been numbered yet.
        for (const auto& [bus, hub] : hubs) {
            // A root hub's interfaces are named after its bus: "3-0:1.0" for usb3.
            auto& hub_dir = hub_dirs[hub];
            if (!hub_dir) hub_dir = std::make_unique<Folder>(hub->dir);
            const auto iface = hub_interface(fmt::format("{}-0", bus), *hub_dir);
            const auto list = hub_ports(hub->dir, iface);
            std::uint64_t highest = 0;
            for (const auto& p : list) {
                // Numbers beyond 255 are dropped, the same upper bound that hub_ports() keeps for
                // a single hub.
                if (offset + p.number > 255) continue;
                ports.push_back({bus, p.number, offset + p.number, p.dir, hub});
                if (p.dir) number_of_dir[*p.dir] = offset + p.number;
                // The offset grows by the highest port number and not by the count of ports. With
                // ports 1, 2 and 4, counting would add 3, and port 1 of the next hub would get
                // number 4 a second time.
                highest = std::max(highest, p.number);
            }
            offset += highest;
        }
        for (const auto& p : ports) {
            std::optional<std::uint64_t> connector;
            if (p.dir) {
                // Both halves of a connector take the smaller of their two numbers: if port 17 and
                // port 1 are peers, both get connector 1. A port without a peer, or with a peer
                // outside this controller, gets no connector number.
                if (auto peer = link_target(*p.dir / "peer")) {
                    if (auto it = number_of_dir.find(*peer); it != number_of_dir.end())
                        connector = std::min(p.number, it->second);
                }
            }
            // A device on a root port is named after bus and port, "3-2" for port 2 of bus 3. The
            // location id is likewise built from the hub's own port number, not from the one
            // counted across hubs.
            const std::string device = fmt::format("{}-{}", p.bus, p.hub_port);
            entry->add_child(entry, port(p.dir, p.number, connector, p.bus, {p.hub_port}, device, 0, *hub_dirs[p.hub]));
        }
        return entry;
    }

    // The low four bits of a port's status word: 5 a Type-C connector, 0 a
    // connector the user can reach, 1 a device wired in, 2 an unused port, 6 unknown.
    static std::uint64_t connector_kind(const Folder* dir, const Folder* device_dir) {
        // The port's own folder is asked first, and a "connector" link decides before
        // "connect_type" does. If neither gives an answer, the "removable" attribute of the
        // attached device is tried, and without that the kind stays unknown.
        if (dir) {
            if (dir->is_link("connector")) return 5;
            const auto type = attribute(*dir, "connect_type");
            if (type == "hotplug") return 0;
            if (type == "hardwired") return 1;
            if (type == "not used") return 2;
        }
        if (device_dir) {
            const auto removable = attribute(*device_dir, "removable");
            if (removable == "removable") return 0;
            if (removable == "fixed") return 1;
        }
        return 6;
    }

    // `hub_dir` is the folder of the hub device the port belongs to, which
    // holds the port's folder and the folder of the device on it.
    SysfsEntryPtr port(const std::optional<fs::path>& dir, std::uint64_t number, std::optional<std::uint64_t> connector,
                       std::uint64_t bus, const std::vector<std::uint64_t>& path, const std::string& device_name,
                       unsigned tier, const Folder& hub_dir) {
        // A port finds its device by the name the kernel would give it, not by looking into
        // folders. Device and port folder are independent of each other: either may be absent, and
        // the port entry is made all the same.
        const auto device = devices_.find(device_name);
        const fs::path* device_dir = device != devices_.end() ? &device->second : nullptr;

        // A Folder can be neither copied nor moved, so it is built in place in the optional,
        // looked up from the hub's open folder.
        std::optional<Folder> folder;
        if (dir) folder.emplace(hub_dir, *dir);
        std::optional<Folder> device_folder;
        if (device_dir) device_folder.emplace(hub_dir, *device_dir);
        std::uint64_t status = connector_kind(folder ? &*folder : nullptr, device_folder ? &*device_folder : nullptr);
        if (!device_dir && folder) {
            // A port whose link is up but that has no device yet is still enumerating.
            const auto state = attribute(*folder, "state");
            // Bit 8 marks the link as up. A reachable port without a device whose state is, for
            // example, "powered" gets 0x0100; with "not attached", an empty state or no state
            // attribute it stays 0.
            if (state && *state != "not attached" && *state != "not-attached" && !state->empty()) status |= 0x0100;
        }
        PropertyTable props;
        put_int(props, "port", number);
        put_int(props, "locationID", location_id(bus, path));
        put_int(props, "port-status", status);
        put_int(props, "UsbCPortNumber", connector);
        if (folder) put_int(props, "over_current_count", dec_attribute(*folder, "over_current_count"));

        // Without a folder the name is made up from device name and port, "3-2-port2" for port 2
        // of bus 3. The key gets the ending "/port" to keep it unique, and the entry has no path,
        // since no folder stands behind it.
        const std::string name = dir ? dir->filename().string() : fmt::format("{}-port{}", device_name, path.back());
        const std::string rel = dir ? relative(*dir) : device_name + "/port";
        auto entry = make("port", rel, "usb_port", lineage({"usb_port", "AppleUSBHostPort"}), name,
                          dir ? std::optional(plane_path(rel)) : std::nullopt, std::move(props));
        // port() and usb_device() call each other down the chain of hubs, and the tier ends that:
        // a port at tier 8 is still shown, but no device below it. `device_folder` is set whenever
        // `device_dir` is, so it may be dereferenced here.
        if (device_dir && tier < kMaxTier)
            entry->add_child(entry, usb_device(device_name, *device_folder, bus, path, tier));
        return entry;
    }

    // Builds a device with everything below it: its properties, then for a hub the hub entry with
    // its ports, then its interfaces. `path` holds the port numbers from the root hub down, {1, 4}
    // for "3-1.4", and `tier` counts the hubs passed on the way.
    SysfsEntryPtr usb_device(const std::string& name, const Folder& folder, std::uint64_t bus,
                             const std::vector<std::uint64_t>& path, unsigned tier) {
        const fs::path& dir = folder.path();
        auto node = std::make_shared<UsbNode>();
        node->dir = dir;
        if (auto raw = folder.read_file("descriptors")) node->descriptors.assign(raw->begin(), raw->end());
        // Unlike the descriptors, which simply stay empty, the BOS copy is optional: it is set
        // just when the file could be read, and the container id is looked for in that case alone.
        if (auto raw = folder.read_file("bos_descriptors")) node->bos.emplace(raw->begin(), raw->end());
        node->manufacturer = text_attribute(folder, "manufacturer");
        node->product = text_attribute(folder, "product");
        node->serial = text_attribute(folder, "serial");

        PropertyTable props;
        const std::span<const std::uint8_t> d(node->descriptors);
        // The fixed offsets below need all 18 bytes of a device descriptor (type 1). A copy that
        // is shorter or starts with something else is not used, and the separate attributes are
        // read instead.
        if (d.size() >= 18 && d[0] >= 18 && d[1] == 1) {
            put_int(props, "bcdUSB", le16(d, 2));
            put_int(props, "bDeviceClass", d[4]);
            put_int(props, "bDeviceSubClass", d[5]);
            put_int(props, "bDeviceProtocol", d[6]);
            put_int(props, "bMaxPacketSize0", d[7]);
            put_int(props, "idVendor", le16(d, 8));
            put_int(props, "idProduct", le16(d, 10));
            put_int(props, "bcdDevice", le16(d, 12));
            put_int(props, "iManufacturer", d[14]);
            put_int(props, "iProduct", d[15]);
            put_int(props, "iSerialNumber", d[16]);
            put_int(props, "bNumConfigurations", d[17]);
            // The string indexes come from the descriptor alone; the branch below has no attribute
            // for them and leaves the node's defaults.
            node->i_manufacturer = d[14];
            node->i_product = d[15];
            node->i_serial_number = d[16];
        } else {
            // Without the kernel's copy, the attributes say most of it.
            if (auto v = attribute(folder, "version")) put_int(props, "bcdUSB", bcd_from_version(*v));
            // The base follows the way the kernel writes each file: class codes, ids and the
            // release in hexadecimal, packet size and number of configurations in decimal. Read
            // with the wrong base, a packet size of "64" would become 100.
            put_int(props, "bDeviceClass", hex_attribute(folder, "bDeviceClass"));
            put_int(props, "bDeviceSubClass", hex_attribute(folder, "bDeviceSubClass"));
            put_int(props, "bDeviceProtocol", hex_attribute(folder, "bDeviceProtocol"));
            put_int(props, "bMaxPacketSize0", dec_attribute(folder, "bMaxPacketSize0"));
            put_int(props, "idVendor", hex_attribute(folder, "idVendor"));
            put_int(props, "idProduct", hex_attribute(folder, "idProduct"));
            put_int(props, "bcdDevice", hex_attribute(folder, "bcdDevice"));
            put_int(props, "bNumConfigurations", dec_attribute(folder, "bNumConfigurations"));
        }
        put_text(props, "kUSBVendorString", node->manufacturer);
        put_text(props, "kUSBProductString", node->product);
        put_text(props, "kUSBSerialNumberString", node->serial);
        if (node->bos) put_text(props, "kUSBContainerID", container_id(*node->bos));
        // Kept as an optional because the device node's path below needs it; without it no node
        // path is set.
        const auto devnum = dec_attribute(folder, "devnum");
        const auto busnum = dec_attribute(folder, "busnum").value_or(bus);
        put_int(props, "kUSBAddress", devnum);
        put_int(props, "kUSBCurrentConfiguration", dec_attribute(folder, "bConfigurationValue"));
        // Each direction has its own lane count and the larger one is used. Without these
        // attributes a link counts as one lane, which makes "10000" a Gen 2x1 link.
        const auto lanes =
            std::max(dec_attribute(folder, "rx_lanes").value_or(1), dec_attribute(folder, "tx_lanes").value_or(1));
        if (auto speed = attribute(folder, "speed")) {
            const auto link = link_speed(*speed, lanes);
            if (link.code) props.insert_or_assign("USBSpeed", CfValue::integer(*link.code));
            if (link.bits_per_second) props.insert_or_assign("UsbLinkSpeed", CfValue::integer(*link.bits_per_second));
        }
        const auto loc = location_id(bus, path);
        put_int(props, "locationID", loc);
        put_int(props, "busnum", busnum);
        put_int(props, "devnum", devnum);
        if (auto authorized = dec_attribute(folder, "authorized"))
            props.insert_or_assign("authorized", CfValue::boolean(*authorized != 0));
        // Bus and device number are padded to three digits: bus 3, device 7 gives
        // "dev/bus/usb/003/007" below the root. The text must not start with a slash, or the path
        // operator would drop the root.
        if (devnum) node->dev_node = root_ / fmt::format("dev/bus/usb/{:03}/{:03}", busnum, *devnum);

        const std::string rel = relative(dir);
        // Both flags are taken from the finished table, so they hold whichever branch above filled
        // it. They must be worked out before make() is called, since that moves the table away.
        const bool is_hub = props.contains("bDeviceClass") && props.at("bDeviceClass") == CfValue::integer(9);
        const bool super_speed = props.contains("USBSpeed") && props.at("USBSpeed").get_if<CfNumber>() &&
                                 std::get<std::int64_t>(props.at("USBSpeed").get_if<CfNumber>()->value) >= 4;
        auto entry = make("device", rel, "usb_device", lineage({"usb_device", "IOUSBHostDevice"}), name,
                          plane_path(rel), std::move(props));
        entry->set_usb(std::move(node));

        if (is_hub) {
            const auto iface = hub_interface(name, folder);
            // The hub entry stands for the hub's interface folder, which appears a second time as
            // an interface entry further down. Both share one path, but the kinds "hub" and
            // "interface" give them different ids. Without an interface folder, a made-up key
            // ending in "/hub" is used and the entry has no path.
            const std::string hub_rel = iface ? relative(iface->dir) : rel + "/hub";
            const std::string driver = iface ? link_name_in(folder, iface->dir, "driver").value_or("hub") : "hub";
            auto hub = make("hub", hub_rel, driver,
                            lineage({driver, super_speed ? "AppleUSB30Hub" : "AppleUSB20Hub", "AppleUSBHub"}), driver,
                            iface ? std::optional(plane_path(hub_rel)) : std::nullopt, {});
            for (const auto& p : hub_ports(dir, iface)) {
                // Each port gets its own copy of the path with its number added: port 4 of the hub
                // at {1} becomes {1, 4}, and the device on it is looked up as "3-1.4". Ports below
                // the root hubs are given no connector number.
                auto sub = path;
                sub.push_back(p.number);
                hub->add_child(hub, port(p.dir, p.number, std::nullopt, bus, sub, fmt::format("{}.{}", name, p.number),
                                         tier + 1, folder));
            }
            entry->add_child(entry, std::move(hub));
        }
        // Runs for hubs as well as for other devices, after the hub entry, so a device's
        // interfaces come last among its children.
        if (const auto it = interfaces_.find(name); it != interfaces_.end()) {
            for (const auto& i : it->second) entry->add_child(entry, interface(i, loc, folder));
        }
        return entry;
    }

    // Besides making the entry, this records it in `interface_entries_`. Storage and network
    // devices can be attached just to interfaces that were built here, so add_controllers() must
    // have run before them.
    SysfsEntryPtr interface(const UsbDir& i, std::uint32_t loc, const Folder& device_dir) {
        const Folder folder(device_dir, i.dir);
        PropertyTable props;
        put_int(props, "bInterfaceClass", hex_attribute(folder, "bInterfaceClass"));
        put_int(props, "bInterfaceSubClass", hex_attribute(folder, "bInterfaceSubClass"));
        put_int(props, "bInterfaceProtocol", hex_attribute(folder, "bInterfaceProtocol"));
        // Interface numbers are written in hexadecimal by the kernel, the alternate setting in
        // decimal.
        put_int(props, "bInterfaceNumber", hex_attribute(folder, "bInterfaceNumber"));
        put_int(props, "bAlternateSetting", dec_attribute(folder, "bAlternateSetting"));
        put_int(props, "locationID", loc);
        put_text(props, "kUSBString", text_attribute(folder, "interface"));
        const std::string driver = folder.link_name("driver").value_or("usb_interface");
        const std::string rel = relative(i.dir);
        auto entry = make("interface", rel, driver, lineage({driver, "IOUSBHostInterface"}), i.name, plane_path(rel),
                          std::move(props));
        interface_entries_.emplace(i.dir.string(), entry);
        return entry;
    }

    // The USB interface a folder lies below, if any.
    SysfsEntryPtr owning_interface(fs::path dir) const {
        // Climbs from folder to parent until a known interface folder is met. For a disk in
        // "3-1:1.0/host6/target6:0:0/6:0:0:0/block/sda" the search starts at "block" and succeeds
        // at the fifth folder. It gives up after 12 folders, at the sys folder or at the top of
        // the file system. Paths are compared as text, so both sides must be resolved links.
        for (int i = 0; i < 12 && dir.has_relative_path() && dir != sys_; ++i) {
            if (auto it = interface_entries_.find(dir.string()); it != interface_entries_.end()) return it->second;
            dir = dir.parent_path();
        }
        return nullptr;
    }

    void add_storage_and_network() {
        if (interface_entries_.empty()) return;
        std::error_code ec;
        for (fs::directory_iterator it(sys_ / "class/net", ec), end; !ec && it != end; it.increment(ec)) {
            // The entries of this class folder are links into the device folders, and the link's
            // target tells which device a network interface belongs to. One that does not lie
            // below a USB interface has no owner and is left out.
            const auto dir = link_target(it->path());
            if (!dir) continue;
            auto owner = owning_interface(dir->parent_path());
            if (!owner) continue;
            const std::string name = it->path().filename().string();
            PropertyTable props;
            put_text(props, "BSD Name", name);
            put_int(props, "ifindex", dec_attribute(*dir, "ifindex"));
            const std::string rel = relative(*dir);
            // The index is part of the key, so a network interface that comes back in the same
            // folder under the same name but with a new index gets a new id and counts as a new
            // entry.
            const auto key = fmt::format("{}#{}", rel, dec_attribute(*dir, "ifindex").value_or(0));
            owner->add_child(owner, make("net", key, "net_interface", lineage({"net_interface", "IONetworkInterface"}),
                                         name, plane_path(rel), std::move(props)));
        }
        for (fs::directory_iterator it(sys_ / "block", ec), end; !ec && it != end; it.increment(ec)) {
            const auto dir = link_target(it->path());
            if (!dir) continue;
            // Disks that do not hang on a USB interface find no owner and are not shown.
            auto owner = owning_interface(dir->parent_path());
            if (!owner) continue;
            owner->add_child(owner, block_device(it->path().filename().string(), *dir));
        }
    }

    // Makes the pair of entries for a disk: a driver entry, which carries the transfer counters,
    // and below it the medium with its partitions.
    SysfsEntryPtr block_device(const std::string& name, const fs::path& dir) {
        const std::string rel = relative(dir);
        auto driver = make("block", rel, "block_device", lineage({"block_device", "IOBlockStorageDriver"}), name,
                           plane_path(rel), {});
        const fs::path stat = dir / "stat";
        // The counters change all the time, so they are read anew each time the entry's properties
        // are asked for. The path is captured by value because the function runs long after this
        // builder is gone.
        driver->set_live_table([stat]() {
            auto table = std::make_shared<PropertyTable>();
            const auto text = read_file(stat, 4096);
            // An unreadable file gives an empty table and not a null pointer:
            // SysfsEntry::properties() goes through the live table without a check when it merges
            // it with fixed properties.
            if (!text) return std::shared_ptr<const PropertyTable>(table);
            // Fields: reads, merged reads, sectors read, read time, writes,
            // merged writes, sectors written, …; sectors of 512 bytes.
            std::array<std::uint64_t, 7> f{};
            std::size_t n = 0;
            std::string_view rest(*text);
            // Takes one field per round, skipping the blanks with which the kernel aligns its
            // columns. It ends after seven fields, at a text that is not a number, or where no
            // separator follows.
            while (n < f.size()) {
                while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
                const auto end = rest.find_first_of(" \t\n");
                const auto v = parse_number(rest.substr(0, end), 10);
                if (!v) break;
                f[n++] = *v;
                if (end == std::string_view::npos) break;
                rest.remove_prefix(end);
            }
            // With fewer than seven fields no statistics are given at all, since the counters
            // still at 0 would look like real values.
            if (n < f.size()) return std::shared_ptr<const PropertyTable>(table);
            CfDictionary stats;
            const auto add = [&](std::string_view key, std::uint64_t value) {
                stats.entries.emplace_back(CfValue::string(std::string(key)), CfValue::unsigned_integer(value));
            };
            // Converts sectors to bytes: 2048 sectors are 1,048,576 bytes. A count too large for
            // 64 bits stays at the maximum instead of wrapping round to a small number.
            add("Bytes (Read)", f[2] > UINT64_MAX / 512 ? UINT64_MAX : f[2] * 512);
            add("Bytes (Write)", f[6] > UINT64_MAX / 512 ? UINT64_MAX : f[6] * 512);
            add("Operations (Read)", f[0]);
            add("Operations (Write)", f[4]);
            table->emplace("Statistics", CfValue(CfValue::Storage(std::move(stats))));
            return std::shared_ptr<const PropertyTable>(table);
        });
        auto whole = media(name, dir, true);
        std::error_code ec;
        std::vector<fs::path> parts;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code pec;
            // A "partition" file marks the subfolders that are partitions; others, such as
            // "queue", have none. The error_code form keeps a folder that vanishes meanwhile from
            // throwing.
            if (fs::exists(it->path() / "partition", pec)) parts.push_back(it->path());
        }
        // Sorted as text for an order that does not change between readings, so "sda10" stands
        // before "sda2".
        std::sort(parts.begin(), parts.end());
        for (const auto& p : parts) whole->add_child(whole, media(p.filename().string(), p, false));
        driver->add_child(driver, std::move(whole));
        return driver;
    }

    SysfsEntryPtr media(const std::string& name, const fs::path& dir, bool whole) {
        PropertyTable props;
        put_text(props, "BSD Name", name);
        // The kernel gives this size in units of 512 bytes whatever the disk's own block size is:
        // "2048" means 1 MiB.
        if (auto sectors = dec_attribute(dir, "size")) put_int(props, "Size", *sectors * 512);
        props.insert_or_assign("Whole", CfValue::boolean(whole));
        // Removable and writable are stated for the whole disk alone; partition entries leave both
        // out. "ro" is the opposite of "Writable", hence the comparison with 0.
        if (whole) {
            if (auto r = dec_attribute(dir, "removable"))
                props.insert_or_assign("Removable", CfValue::boolean(*r != 0));
            if (auto ro = dec_attribute(dir, "ro")) props.insert_or_assign("Writable", CfValue::boolean(*ro == 0));
        }
        const std::string rel = relative(dir);
        return make("media", rel, "block_media", lineage({"block_media", "IOMedia"}), name, plane_path(rel),
                    std::move(props));
    }

    // Batteries (not those of peripherals, whose scope is "Device") and the
    // USB Power Delivery sources of Type-C partners.
    void add_power_supplies() {
        std::vector<std::pair<std::string, fs::path>> supplies;
        std::error_code ec;
        for (fs::directory_iterator it(sys_ / "class/power_supply", ec), end; !ec && it != end; it.increment(ec))
            supplies.emplace_back(it->path().filename().string(), link_target(it->path()).value_or(it->path()));
        // Sorted by name, so that the batteries become children of the root in the same order each
        // time.
        std::sort(supplies.begin(), supplies.end());
        // Kept apart from `external_online` so that a machine that lists no external supply gets
        // no "ExternalConnected" property at all, instead of one that says false.
        bool any_external = false;
        bool external_online = false;
        std::optional<fs::path> pd_supply;
        int pd_online = 0;
        for (const auto& [name, dir] : supplies) {
            if (attribute(dir, "scope") == "Device") continue;
            const auto type = attribute(dir, "type");
            if (!type || *type == "Battery") continue;
            any_external = true;
            const bool online = dec_attribute(dir, "online") == 1u;
            external_online = external_online || online;
            const auto usb_type = attribute(dir, "usb_type");
            // The "usb_type" attribute lists all types and puts the active one in brackets, as in
            // "C [PD] PD_PPS". Searching for "[PD" finds the active types "[PD]" and "[PD_PPS]",
            // but not a PD that is merely listed.
            if (online && usb_type && usb_type->find("[PD") != std::string::npos) {
                pd_supply = dir;
                ++pd_online;
            }
        }
        // A second pass, because whether external power is connected is known just after all
        // supplies have been looked at.
        for (const auto& [name, dir] : supplies) {
            if (attribute(dir, "scope") == "Device" || attribute(dir, "type") != "Battery") continue;
            root_entry_->add_child(root_entry_,
                                   battery(name, dir, any_external ? std::optional(external_online) : std::nullopt));
        }
        // With two supplies online under a contract it would be unclear which one is meant, so the
        // contract is then left out and the sources show their options alone.
        add_pd_sources(pd_online == 1 ? pd_supply : std::nullopt);
    }

    SysfsEntryPtr battery(const std::string& name, const fs::path& dir, std::optional<bool> external) {
        PropertyTable props;
        props.insert_or_assign("BatteryInstalled", CfValue::boolean(dec_attribute(dir, "present").value_or(1) != 0));
        if (external) props.insert_or_assign("ExternalConnected", CfValue::boolean(*external));
        const auto status = attribute(dir, "status");
        // With any other status, or none, "IsCharging" is left out, as the answer is not known.
        if (status == "Charging") props.insert_or_assign("IsCharging", CfValue::boolean(true));
        if (status == "Discharging" || status == "Not charging" || status == "Full")
            props.insert_or_assign("IsCharging", CfValue::boolean(false));
        // Capacities in µWh or µAh, else the kernel's own percentage.
        std::optional<std::uint64_t> now = dec_attribute(dir, "energy_now");
        std::optional<std::uint64_t> full = dec_attribute(dir, "energy_full");
        // Both values must come from the same pair. Charge and energy have different units, so a
        // current charge next to a full energy would give a meaningless level.
        if (!now || !full) {
            now = dec_attribute(dir, "charge_now");
            full = dec_attribute(dir, "charge_full");
        }
        if (now && full) {
            // Divided down to mWh or mAh. The fallback below sets the percentage against a maximum
            // of 100, so current divided by maximum gives the charge level in both cases.
            put_int(props, "CurrentCapacity", *now / 1000);
            put_int(props, "MaxCapacity", *full / 1000);
        } else if (auto percent = dec_attribute(dir, "capacity")) {
            put_int(props, "CurrentCapacity", *percent);
            put_int(props, "MaxCapacity", 100);
        }
        const auto voltage_uv = attribute(dir, "voltage_now");
        const auto voltage = voltage_uv ? parse_signed(*voltage_uv) : std::nullopt;
        if (voltage) props.insert_or_assign("Voltage", CfValue::integer(*voltage / 1000));
        // Used as a divisor below, so a voltage that is missing, zero or negative becomes 0 here,
        // and the current is then not worked out from the power.
        const std::int64_t positive_uv = voltage.value_or(0) > 0 ? *voltage : 0;
        // Current in µA (or power in µW), positive while charging, negative while
        // discharging whatever sign the driver uses.
        std::optional<std::int64_t> milliamps;
        if (auto c = attribute(dir, "current_now"); c && parse_signed(*c)) {
            milliamps = *parse_signed(*c) / 1000;
        } else if (auto p = attribute(dir, "power_now"); p && parse_signed(*p) && positive_uv > 0) {
            // Microwatts times 1000 divided by microvolts gives milliamperes: 15,000,000 µW at
            // 12,000,000 µV are 15,000,000,000 / 12,000,000 = 1250 mA.
            milliamps = *parse_signed(*p) * 1000 / positive_uv;
        }
        if (milliamps) {
            // Starts from the amount without its sign and lets the status choose it: a driver's
            // -1500 becomes 1500 while charging, and 1500 becomes -1500 while discharging. With
            // any other status the driver's own sign stands.
            std::int64_t ma = *milliamps < 0 ? -*milliamps : *milliamps;
            if (status == "Discharging")
                ma = -ma;
            else if (status != "Charging")
                ma = *milliamps;
            props.insert_or_assign("Amperage", CfValue::integer(ma));
        }
        const std::string rel = relative(dir);
        return make("battery", rel, "power_supply", lineage({"power_supply", "AppleSmartBattery"}), name,
                    plane_path(rel), std::move(props));
    }

    // Builds a dictionary value from name and value pairs and keeps their order. The list is taken
    // by value so that its texts and values can be moved out.
    static CfValue pair_dict(std::vector<std::pair<std::string, CfValue>> pairs) {
        CfDictionary dict;
        for (auto& pair : pairs)
            dict.entries.emplace_back(CfValue::string(std::move(pair.first)), std::move(pair.second));
        return CfValue(CfValue::Storage(std::move(dict)));
    }

    // One source per Type-C partner that lists its source capabilities; the
    // fixed supplies are its options. The contract in force comes from the one
    // power supply that is online with a Power Delivery contract.
    void add_pd_sources(const std::optional<fs::path>& contract) {
        std::vector<fs::path> partners;
        std::error_code ec;
        for (fs::directory_iterator it(sys_ / "class/typec", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // "port0-partner" is a partner, while "port0" and "port0-cable" are not. The length
            // test wants something before the eight characters of "-partner".
            if (name.size() > 8 && name.ends_with("-partner")) partners.push_back(it->path());
        }
        std::sort(partners.begin(), partners.end());
        for (const auto& partner : partners) {
            const fs::path caps = partner / "usb_power_delivery" / "source-capabilities";
            struct Option {
                std::uint64_t index, mv, ma;
            };
            std::vector<Option> options;
            // A partner without this folder sets the error code, the loop does not run, and the
            // partner is skipped below for having no options.
            for (fs::directory_iterator it(caps, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                const auto colon = name.find(':');
                // The folders are named by position and kind: "1:fixed_supply" is option 1, and
                // other kinds such as "4:programmable_supply" are passed over.
                if (colon == std::string::npos || name.substr(colon + 1) != "fixed_supply") continue;
                const auto index = parse_number(name.substr(0, colon), 10);
                auto mv = attribute(it->path(), "voltage");
                auto ma = attribute(it->path(), "maximum_current");
                // The values carry their unit, "5000mV" or "3000mA". A text without the expected
                // unit is refused, and the two letters are cut off before the number is read.
                if (!index || !mv || !ma || !mv->ends_with("mV") || !ma->ends_with("mA")) continue;
                const auto v = parse_number(std::string_view(*mv).substr(0, mv->size() - 2), 10);
                const auto c = parse_number(std::string_view(*ma).substr(0, ma->size() - 2), 10);
                if (v && c) options.push_back({*index, *v, *c});
            }
            if (options.empty()) continue;
            std::sort(options.begin(), options.end(),
                      [](const Option& a, const Option& b) { return a.index < b.index; });
            const std::string partner_name = partner.filename().string();
            // Gives an option a name of its own, such as "port0-partner-pdo2". The list of options
            // and the winning option use the same name, which is how a reader finds the winning
            // one in the list.
            const auto uuid = [&](const Option& o) { return fmt::format("{}-pdo{}", partner_name, o.index); };
            CfArray list;
            for (const auto& o : options) {
                list.items.push_back(pair_dict({{"Class", CfValue::string("IOPortFeaturePowerSourceOptionFixed")},
                                                {"Voltage (mV)", CfValue::unsigned_integer(o.mv)},
                                                {"Max Current (mA)", CfValue::unsigned_integer(o.ma)},
                                                {"UUID", CfValue::string(uuid(o))}}));
            }
            PropertyTable props;
            put_text(props, "PowerSourceName", std::string("USB-PD"));
            props.insert_or_assign("Priority", CfValue::integer(1));
            props.insert_or_assign("PowerSourceOptions", CfValue(CfValue::Storage(std::move(list))));
            if (contract) {
                // The kernel gives microvolts and microamperes. A value of 0 stands for unknown
                // here, and the matching entry is then left out of the winning option.
                const auto mv = dec_attribute(*contract, "voltage_now").value_or(0) / 1000;
                const auto ma = dec_attribute(*contract, "current_max").value_or(0) / 1000;
                std::vector<std::pair<std::string, CfValue>> winning;
                if (mv) winning.emplace_back("Voltage (mV)", CfValue::unsigned_integer(mv));
                if (ma) winning.emplace_back("Max Current (mA)", CfValue::unsigned_integer(ma));
                // The option of the negotiated voltage (within 5 %).
                for (const auto& o : options) {
                    // The difference times 20 may be at most the option's voltage, which is 5 %
                    // without fractions. For the 9000 mV option, a measured 8900 differs by 100,
                    // and 2000 is below 9000, so it matches; 8500 gives 10000 and does not. The
                    // subtraction is done larger minus smaller because the values are unsigned.
                    // The first match in index order wins.
                    if (mv && (o.mv > mv ? o.mv - mv : mv - o.mv) * 20 <= o.mv) {
                        winning.emplace_back("UUID", CfValue::string(uuid(o)));
                        break;
                    }
                }
                if (!winning.empty()) props.insert_or_assign("WinningPowerSourceOption", pair_dict(std::move(winning)));
            }
            const std::string rel = relative(partner);
            root_entry_->add_child(root_entry_, make("pd", rel, "usb_power_delivery",
                                                     lineage({"usb_power_delivery", "IOPortFeaturePowerSource"}),
                                                     partner_name, plane_path(rel), std::move(props)));
        }
    }

    // Limits how deep port() and usb_device() call each other: devices are added on ports of tiers
    // 0 to 7.
    static constexpr unsigned kMaxTier = 8;

    fs::path root_;
    fs::path sys_;
    IdTable& ids_;
    SysfsEntryPtr root_entry_;
    std::vector<UsbDir> root_hubs_;
    // Device folders by name; port() looks up here what is plugged into it.
    std::map<std::string, fs::path> devices_;
    std::map<std::string, std::vector<UsbDir>> interfaces_;
    // Interface entries by the full path of their folder, filled by interface() and searched by
    // owning_interface().
    std::map<std::string, SysfsEntryPtr> interface_entries_;
};

}  // namespace

// Gives a key the next free number the first time it is seen and the same number from then on. The
// lock is needed because State::build() does not hold its own mutex while it reads the bus, so two
// readings may ask for ids at the same time.
std::uint64_t IdTable::id(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = ids_.try_emplace(key, next_);
    if (inserted) ++next_;
    return it->second;
}

// Tree entries and uevents both get their path through this function, and find_path() compares the
// results as text, so a change here applies to both sides at once.
std::string plane_path(std::string_view sys_relative) { return fmt::format("IOService:/sys/{}", sys_relative); }

// Appends the entry and everything below it, each parent before its children, and does not clear
// `out` first. The entry must not be null; find_path() checks that before it calls.
void collect(const SysfsEntryPtr& entry, std::vector<SysfsEntryPtr>& out) {
    out.push_back(entry);
    for (const auto& child : entry->children()) collect(child, out);
}

SysfsEntryPtr build_tree(const fs::path& root, IdTable& ids) { return Builder(root, ids).build(); }

}  // namespace kalvera_macos::registry::sysfs

namespace kalvera_macos::registry {

// The bus takes the top byte and each port four bits below it, from the root hub downwards: bus 3
// with ports {1, 4} gives 0x03140000. A port above 15 is set to 15 so that it cannot spill into
// its neighbour's bits. Six ports fill the 24 bits, so deeper ones are left out; a seventh would
// make the shift run below 0.
std::uint32_t sysfs_location_id(std::uint64_t bus, std::span<const std::uint64_t> ports) noexcept {
    std::uint32_t loc = static_cast<std::uint32_t>(std::min<std::uint64_t>(bus, 0xFF)) << 24;
    for (std::size_t i = 0; i < ports.size() && i < 6; ++i)
        loc |= static_cast<std::uint32_t>(std::min<std::uint64_t>(ports[i], 0xF)) << (20 - 4 * i);
    return loc;
}

}  // namespace kalvera_macos::registry
