// The live source over recorded sysfs trees: the bus snapshot (controllers,
// companion ports, speeds, names, power), descriptor reads from the kernel's
// copies, hot-plug from recorded device events, power facts, block statistics,
// interface counters, and the machine's own root.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/correlate.hpp"
#include "kalvera_macos/enumerator/mac_device_enumerator.hpp"
#include "kalvera_macos/events.hpp"
#include "kalvera_macos/live_backend.hpp"
#include "kalvera_macos/registry/sysfs_recording.hpp"
#include "kalvera_macos/registry/sysfs_registry.hpp"
#include "kalvera_macos/system_power.hpp"
#include "kalvera_macos/traffic/sysfs_link_counters.hpp"
#include "kalvera_macos/traffic/traffic_proxy.hpp"
#include "kalvera_platform/json/write.hpp"
#include "test_support.hpp"

namespace kalvera_macos {
namespace {
namespace live_registry_test_cases {

namespace fs = std::filesystem;
using kalvera_platform::types::device::ConnectionStatus;
using kalvera_platform::types::device::DeviceCategory;
using kalvera_platform::types::device::Speed;
using kalvera_platform::types::identity::DeviceRef;
using kalvera_platform::types::topology::HubKind;
using kalvera_platform::types::topology::UsbHub;
using kalvera_platform::types::topology::UsbPort;

// Every ManualClock in these tests is set to this value, so a timestamp taken through it can be
// compared exactly, as LivePower does with taken_at_ms.
constexpr std::int64_t kNow = 1'717'171'717'171;
// Written as the kernel writes a DEVPATH, with a leading slash and without "/sys", so it serves
// both as the start of a uevent path and as an argument to RecordedTree::sys().
constexpr std::string_view kController = "/devices/pci0000:00/0000:00:14.0";

// A recorded tree written into a fresh folder, removed again at the end.
class RecordedTree {
public:
    // A failed write is only recorded, because gtest's fatal assertions cannot be used in a
    // constructor. The test goes on with whatever tree was written, and its own ASSERTs have to
    // stop it.
    explicit RecordedTree(const std::string& recording) {
        // The process id keeps test processes running side by side apart, and the counter keeps
        // trees within one process apart: the first is "kalvera-sysfs-<pid>-0", the next ends in
        // "-1".
        root_ = fs::temp_directory_path() / fmt::format("kalvera-sysfs-{}-{}", ::getpid(), counter_++);
        // Process ids are used again, so a folder left by a killed run could carry the same name;
        // its old entries would mix with the new recording.
        fs::remove_all(root_);
        const auto text = testing::read_text(testing::data_dir() / "recordings" / recording);
        auto written = registry::write_recording(text, root_);
        EXPECT_TRUE(written) << (written ? "" : written.error());
    }
    ~RecordedTree() { fs::remove_all(root_); }
    // The object owns the folder on disk. A copy would remove it on destruction while the other
    // object still points at it.
    RecordedTree(const RecordedTree&) = delete;
    RecordedTree& operator=(const RecordedTree&) = delete;

    [[nodiscard]] const fs::path& root() const { return root_; }
    // Takes a path with a leading slash and drops that first character, because joining an
    // absolute path with "/" would discard root_ and "sys" and reach the real system. "/devices/x"
    // becomes root_/sys/devices/x; without the slash, "devices/x" would lose its "d", and an empty
    // view makes substr throw.
    [[nodiscard]] fs::path sys(std::string_view relative) const { return root_ / "sys" / relative.substr(1); }

private:
    // A plain int without locking, so trees are to be created from one thread at a time.
    static inline int counter_ = 0;
    fs::path root_;
};

// Reads the bus below `root` once through a fresh enumerator. An error marks the test as failed
// and yields an empty snapshot, so callers that expect devices stop at their own size check
// instead of dereferencing a missing result. The clock is declared before the enumerator that is
// given it, and so is destroyed after it.
kalvera_platform::types::topology::BusSnapshot scan(const fs::path& root) {
    kalvera_platform::ManualClock clock(kNow);
    enumerator::MacDeviceEnumerator enumerator(live_backend(root), clock);
    auto snapshot = enumerator.snapshot();
    EXPECT_TRUE(snapshot) << (snapshot ? "" : snapshot.error().message());
    return snapshot ? *snapshot : kalvera_platform::types::topology::BusSnapshot{};
}

// Searches by port number rather than by index, since numbers start at 1 and position is not part
// of the contract. The result points into hub.ports, so the snapshot that holds the hub must
// outlive it.
const UsbPort* port_numbered(const UsbHub& hub, std::uint8_t number) {
    for (const auto& p : hub.ports)
        if (p.number == number) return &p;
    // A number the hub does not have gives null; callers check it with ASSERT_TRUE before they go
    // on to the port's device.
    return nullptr;
}

TEST(LiveBus, RecordedLaptopGivesTheBusAsTheRegistryWouldDescribeIt) {
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    RecordedTree tree("laptop.umockdev");
    const auto snapshot = scan(tree.root());

    // One controller for the two root hubs of the xHCI controller.
    ASSERT_EQ(snapshot.controllers.size(), 1u);
    const auto& c = snapshot.controllers[0];
    // The id starts at "/sys" and leaves out the temporary folder, so it is the same on every run
    // although the folder's name changes.
    EXPECT_EQ(c.controller_id, "IOService:/sys/devices/pci0000:00/0000:00:14.0");
    EXPECT_EQ(c.name, "USB bus 1 (USB 3.10)");
    EXPECT_EQ(c.service, "xhci_hcd");
    EXPECT_TRUE(c.is_xhci);
    EXPECT_EQ(c.root_hub.instance_id, "IOUSB:01000000:roothub");

    // USB 2 ports 1–4, SuperSpeed ports after them; the kernel's peers pair them.
    std::vector<int> numbers;
    for (const auto& p : c.root_hub.ports) numbers.push_back(p.number);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // Folds "no such port" and "no companion" into an empty chain, so one comparison covers both.
    // The check of the port numbers just before is what tells the two apart.
    const auto companion = [&](std::uint8_t n) -> std::vector<std::uint8_t> {
        const auto* p = port_numbered(c.root_hub, n);
        return p && p->companion ? p->companion->port_chain : std::vector<std::uint8_t>{};
    };
    // The pairing is checked from both ends: 1 names 5 and 5 names 1, likewise 2 and 6. With four
    // USB 2 ports, SuperSpeed port n is shown as n + 4.
    EXPECT_EQ(companion(1), std::vector<std::uint8_t>{5});
    EXPECT_EQ(companion(5), std::vector<std::uint8_t>{1});
    EXPECT_EQ(companion(2), std::vector<std::uint8_t>{6});
    EXPECT_EQ(companion(6), std::vector<std::uint8_t>{2});
    // Port 3 has no SuperSpeed half, so it must not be given a partner merely because of its
    // position.
    EXPECT_TRUE(companion(3).empty());
    // Connector 1 is in use, but its device sits on the SuperSpeed half (port 5), so the USB 2
    // half has to read as empty.
    EXPECT_EQ(port_numbered(c.root_hub, 1)->status, ConnectionStatus::NoDeviceConnected);
    EXPECT_EQ(port_numbered(c.root_hub, 1)->is_user_connectable, true);

    // The SuperSpeed storage device on the SuperSpeed half of connector 1.
    const auto* storage_port = port_numbered(c.root_hub, 5);
    ASSERT_TRUE(storage_port && storage_port->device);
    const auto& storage = *storage_port->device;
    EXPECT_EQ(storage_port->status, ConnectionStatus::DeviceConnected);
    // The eight digits are a location: two for the bus, then one for each port on the way, padded
    // with zeros. 02100000 is bus 2, port 1, which the merged root hub shows as port 5. The bus's
    // own port number stays in the id even though the snapshot renumbers the port.
    EXPECT_EQ(storage.instance_id, "IOUSB:02100000:0781:5581");
    EXPECT_EQ(storage.speed, Speed::SuperSpeedGen1);
    EXPECT_EQ(storage.bcd_usb, 0x0320);
    // The leading space is expected: the string is passed on as recorded, without trimming.
    EXPECT_EQ(storage.manufacturer, " SanDisk");
    EXPECT_EQ(storage.product, "Extreme");
    EXPECT_EQ(storage.serial_number, "4C530001230719113263");
    EXPECT_EQ(storage.container_id, "3B1C9A6F-442E-5C4D-8A00-112233445566");
    EXPECT_EQ(storage.category, DeviceCategory::Storage);
    EXPECT_EQ(storage.device_address, 2);
    EXPECT_EQ(storage.power.declared_max_ma.value, 896u);  // bMaxPower 112 in 8 mA units
    EXPECT_EQ(storage.power.is_bus_powered.value, true);

    // The hub with the low-speed keyboard behind it.
    const auto* hub_port = port_numbered(c.root_hub, 3);
    // The condition runs from the outside in, so each pointer is known to be set before the next
    // one is read; the dereferences below rely on it.
    ASSERT_TRUE(hub_port && hub_port->device && hub_port->device->child_hub);
    const auto& hub = *hub_port->device->child_hub;
    EXPECT_EQ(hub.kind, HubKind::Usb20Hub);
    EXPECT_EQ(hub.instance_id, "IOUSB:01300000:05e3:0610");
    EXPECT_EQ(hub.highest_port_number, 4);
    EXPECT_EQ(hub.is_bus_powered.value, false);  // bmAttributes 0xe0: self-powered
    const auto* keyboard_port = port_numbered(hub, 2);
    ASSERT_TRUE(keyboard_port && keyboard_port->device);
    const auto& keyboard = *keyboard_port->device;
    // The chain lists the ports from the root hub outwards: root port 3, then port 2 of the hub.
    // The same 3 and 2 follow the bus number in the location 01320000.
    EXPECT_EQ(keyboard_port->port_key.port_chain, (std::vector<std::uint8_t>{3, 2}));
    EXPECT_EQ(keyboard.instance_id, "IOUSB:01320000:046d:c31c");
    EXPECT_EQ(keyboard.speed, Speed::LowSpeed);
    EXPECT_EQ(keyboard.product, "USB Keyboard");
    // Below SuperSpeed bMaxPower counts in 2 mA units, not 8, so 90 mA stands for a raw value of
    // 45.
    EXPECT_EQ(keyboard.power.declared_max_ma.value, 90u);
    EXPECT_EQ(keyboard.category, DeviceCategory::Keyboard);

    // The audio device: full speed, audio with a HID interface.
    const auto* audio_port = port_numbered(c.root_hub, 4);
    ASSERT_TRUE(audio_port && audio_port->device);
    EXPECT_EQ(audio_port->device->instance_id, "IOUSB:01400000:0d8c:0014");
    EXPECT_EQ(audio_port->device->speed, Speed::FullSpeed);
    // Audio decides the category although a HID interface is present too; that there is more than
    // one function shows in is_composite.
    EXPECT_EQ(audio_port->device->category, DeviceCategory::Audio);
    EXPECT_TRUE(audio_port->device->is_composite);

    // Instance ids never carry a serial number.
    ASSERT_EQ(snapshot.devices().size(), 4u);
    for (const auto* d : snapshot.devices()) {
        ASSERT_TRUE(d->instance_id);
        if (d->serial_number) {
            // find() returns 0 for an empty string, so this also fails if a serial number is
            // present but empty.
            EXPECT_EQ(d->instance_id->find(*d->serial_number), std::string::npos);
        }
    }
    // Back to German, in which the test of scarce descriptors further down matches its log
    // messages.
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
}

TEST(LiveBus, TypeCPortsAndSuperSpeedPlusLinks) {
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    RecordedTree tree("typec.umockdev");
    const auto snapshot = scan(tree.root());
    ASSERT_EQ(snapshot.controllers.size(), 1u);
    const auto& c = snapshot.controllers[0];
    EXPECT_EQ(c.name, "USB bus 3 (USB 3.20)");
    // Here the driver's name is spelled with a hyphen, while the PCI controller of the laptop
    // recording has "xhci_hcd". Both spellings must be recognised as xHCI.
    EXPECT_EQ(c.service, "xhci-hcd");
    EXPECT_TRUE(c.is_xhci);
    EXPECT_EQ(c.controller_id, "IOService:/sys/devices/platform/soc/xhci-hcd.1.auto");

    // One row for each port of the merged root hub. An empty companion means that the port must
    // have none, and a null instance_id means that nothing is plugged in, in which case the row's
    // speed is not compared.
    struct Expected {
        std::uint8_t port;
        std::optional<std::uint8_t> companion;
        Speed speed;
        const char* instance_id;
    };
    // The USB 2 root hub has a single port, so port n of bus 4 appears as n + 1: location 04100000
    // is port 2, 04200000 port 3 and 04300000 port 4.
    const Expected table[] = {
        {1, 2, Speed::Unknown, nullptr},
        {2, 1, Speed::SuperSpeedGen1x2, "IOUSB:04100000:173a:1001"},
        {3, std::nullopt, Speed::SuperSpeedPlusGen2x1, "IOUSB:04200000:173a:1002"},
        {4, std::nullopt, Speed::SuperSpeedPlusGen2x2, "IOUSB:04300000:173a:1003"},
    };
    for (const auto& e : table) {
        const auto* p = port_numbered(c.root_hub, e.port);
        ASSERT_TRUE(p) << int(e.port);
        EXPECT_EQ(p->is_type_c, true) << int(e.port);
        EXPECT_EQ(p->is_user_connectable, true) << int(e.port);
        // Absence is checked as strictly as presence, so a pairing invented for port 3 or 4 fails
        // too.
        if (e.companion) {
            ASSERT_TRUE(p->companion) << int(e.port);
            EXPECT_EQ(p->companion->port_chain, std::vector<std::uint8_t>{*e.companion});
        } else {
            EXPECT_FALSE(p->companion) << int(e.port);
        }
        if (!e.instance_id) {
            EXPECT_FALSE(p->device);
            continue;
        }
        ASSERT_TRUE(p->device) << int(e.port);
        EXPECT_EQ(p->device->speed, e.speed) << int(e.port);
        EXPECT_EQ(p->device->instance_id, e.instance_id);
    }
    // Self-powered without a configuration draw; bMaxPower 0x7d in 8 mA units; no configuration copy.
    const auto power = [&](std::uint8_t port) { return port_numbered(c.root_hub, port)->device->power; };
    EXPECT_EQ(power(2).is_self_powered.value, true);
    EXPECT_EQ(power(2).declared_max_ma.value, 0u);
    EXPECT_EQ(power(3).declared_max_ma.value, 1000u);
    EXPECT_FALSE(power(4).is_bus_powered.value);
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
}

TEST(LiveBus, WithoutTheKernelsCopiesTheAttributesDescribeTheDevice) {
    // An old kernel: port folders named "portN", a hub without port folders (its
    // maxchild says how many), no "descriptors" file, an unknown speed text.
    const auto root = fs::temp_directory_path() / fmt::format("kalvera-fallback-{}", ::getpid());
    fs::remove_all(root);
    // In a recording "P:" opens a device folder, and the lines after it fill that folder: "A:" an
    // attribute, "H:" one given in hex digits, "L:" a link, "E:" a property. In this raw string
    // "\n" stays two characters, to be interpreted by write_recording. Some values carry it and
    // some do not, and the checks below expect both to be read alike.
    const std::string recording = R"(P: /devices/pci0000:00/0000:00:1d.0
L: driver=../../../bus/pci/drivers/ehci-pci
P: /devices/pci0000:00/0000:00:1d.0/usb7
E: SUBSYSTEM=usb
A: busnum=7\n
A: maxchild=2\n
A: version= 2.00\n
P: /devices/pci0000:00/0000:00:1d.0/usb7/7-0:1.0
E: SUBSYSTEM=usb
A: bInterfaceClass=09
P: /devices/pci0000:00/0000:00:1d.0/usb7/7-0:1.0/port1
A: connect_type=hotplug
P: /devices/pci0000:00/0000:00:1d.0/usb7/7-0:1.0/port2
A: connect_type=hardwired
P: /devices/pci0000:00/0000:00:1d.0/usb7/7-1
E: SUBSYSTEM=usb
A: busnum=7
A: devnum=3
A: maxchild=3
A: speed=480
H: descriptors=12010002090001408780200000000000000109021900010100E0000904000001090000000705810301000C
P: /devices/pci0000:00/0000:00:1d.0/usb7/7-1/7-1.3
E: SUBSYSTEM=usb
A: busnum=7
A: devnum=4
A: removable=removable
A: speed=12
H: descriptors=1201100100000008F305070020030000000109023B00020100A020090400000103010100092100012101223F000705810308000809040100010300000009210001000122640007058203040008
P: /devices/pci0000:00/0000:00:1d.0/usb7/7-2
E: SUBSYSTEM=usb
A: busnum=7\n
A: devnum=9\n
A: idVendor=0bda\n
A: idProduct=8153\n
A: bcdDevice=3000\n
A: bDeviceClass=ef\n
A: bDeviceSubClass=02\n
A: bDeviceProtocol=01\n
A: bMaxPacketSize0=64\n
A: bNumConfigurations=2\n
A: version= 2.10\n
A: speed=53.3\n
)";
    ASSERT_TRUE(registry::write_recording(recording, root));
    const auto snapshot = scan(root);
    // The snapshot holds its own data, so the tree can go before the checks. A failing ASSERT
    // below then leaves no folder behind.
    fs::remove_all(root);
    ASSERT_EQ(snapshot.controllers.size(), 1u);
    const auto& c = snapshot.controllers[0];
    EXPECT_EQ(c.service, "ehci-pci");
    EXPECT_FALSE(c.is_xhci);
    // These two come from the folders port1 and port2 below the root hub's interface.
    ASSERT_EQ(c.root_hub.ports.size(), 2u);
    const auto* p = port_numbered(c.root_hub, 2);
    ASSERT_TRUE(p && p->device);
    const auto& d = *p->device;
    EXPECT_EQ(d.instance_id, "IOUSB:07200000:0bda:8153");
    // The attribute is the text " 2.10". Its digits are taken over as they stand, two for the
    // major and two for the minor version, giving 0x0210.
    EXPECT_EQ(d.bcd_usb, 0x0210);
    EXPECT_EQ(d.bcd_device, 0x3000);
    EXPECT_EQ(d.class_triple, (std::array<std::uint8_t, 3>{0xef, 0x02, 0x01}));
    // This attribute is decimal, unlike the ids, the class bytes and bcdDevice, which are hex
    // without a prefix. Read as hex, "64" would become 100.
    EXPECT_EQ(d.descriptor.b_max_packet_size0, 64);
    EXPECT_EQ(d.descriptor.b_num_configurations, 2);
    EXPECT_EQ(d.device_address, 9);
    // "53.3" matches no known speed. The device must stay in the snapshot with an unknown speed
    // rather than be dropped or given a guessed one.
    EXPECT_EQ(d.speed, Speed::Unknown);
    EXPECT_FALSE(d.power.is_bus_powered.value);  // no configuration copy to read
    EXPECT_EQ(p->is_user_connectable, false);    // "hardwired"

    const auto* hub_port = port_numbered(c.root_hub, 1);
    ASSERT_TRUE(hub_port && hub_port->device && hub_port->device->child_hub);
    EXPECT_EQ(hub_port->is_user_connectable, true);  // "hotplug"
    const auto& hub = *hub_port->device->child_hub;
    // No port folders were recorded below 7-1, so the count comes from its maxchild=3, and ports 1
    // and 2 exist without a device.
    EXPECT_EQ(hub.ports.size(), 3u);
    const auto* keyboard = port_numbered(hub, 3);
    ASSERT_TRUE(keyboard && keyboard->device);
    // Bus 7, port 1, then port 3 of the hub: 07, 1, 3, padded to 07130000.
    EXPECT_EQ(keyboard->device->instance_id, "IOUSB:07130000:05f3:0007");
    // This port has no folder and thus no connect_type to ask, so the answer has to come from the
    // device plugged into it.
    EXPECT_EQ(keyboard->is_user_connectable, true);  // the device says "removable"
    EXPECT_EQ(keyboard->device->power.declared_max_ma.value, 64u);
}

TEST(LiveBus, RecordedLaptopMatchesItsGoldenSnapshot) {
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    RecordedTree tree("laptop.umockdev");
    const auto text = kalvera_platform::json::to_pretty(scan(tree.root()));
    const auto path = testing::data_dir() / "golden" / "laptop.live.snapshot.json";
    // Setting the variable to 1 rewrites the golden file instead of comparing with it, so such a
    // run proves nothing about the snapshot; the changed file has to be read before it is kept.
    // Only the first character is looked at, so "10" switches it on as well.
    if (const char* update = std::getenv("KALVERA_UPDATE_GOLDEN"); update && *update == '1') {
        // The newline added here is the one the comparison below appends to the text; the two must
        // stay in step. Binary mode keeps the bytes as they are on each platform.
        std::ofstream(path, std::ios::binary) << text << '\n';
    } else {
        EXPECT_EQ(text + '\n', testing::read_text(path));
    }
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
}

TEST(LiveBus, ThisMachineScansWithoutError) {
    // A machine without a USB bus (or without sysfs at all) gives an empty bus.
    const auto snapshot = scan("/");
    std::error_code ec;
    // The overload with an error code does not throw if the folder cannot be examined. Where the
    // folder exists nothing is said about the number of controllers, since that depends on the
    // machine.
    if (!fs::exists("/sys/bus/usb/devices", ec)) {
        EXPECT_TRUE(snapshot.controllers.empty());
    }
    for (const auto* d : snapshot.devices()) EXPECT_TRUE(d->instance_id);

    // Hot-plug listens on the kernel's device events; it stops within a slice.
    auto source = events::MacNotificationSource::start(live_backend("/").registry);
    // Where the event source cannot be opened the test still passes, provided that the error names
    // the call that failed.
    if (!source) {
        EXPECT_NE(source.error().message().find("IONotificationPortCreate"), std::string::npos);
        return;
    }
    const auto stopped = std::chrono::steady_clock::now();
    // `source->` reaches the smart pointer held in the result, so reset() destroys the
    // notification source itself. The time measured around it is the time its shutdown takes.
    source->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(1500));
}

TEST(LiveBus, AnEmptyRootIsAnEmptyBus) {
    const auto root = fs::temp_directory_path() / fmt::format("kalvera-empty-{}", ::getpid());
    fs::create_directories(root);
    const auto snapshot = scan(root);
    EXPECT_TRUE(snapshot.controllers.empty());
    auto sources = live_sources(root);
    // The sources answer differently when nothing is there: power still succeeds and reports that
    // there is no battery, while links and mounts give no value at all.
    auto facts = sources.power->snapshot();
    ASSERT_TRUE(facts);
    EXPECT_FALSE(facts->battery_present);
    EXPECT_FALSE(sources.links->read());
    EXPECT_FALSE(sources.mounts->volumes());
    fs::remove_all(root);
}

TEST(LiveBus, DescriptorsComeFromTheKernelsCopiesWhenTheNodeCannotBeOpened) {
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    RecordedTree tree("laptop.umockdev");
    kalvera_platform::ManualClock clock(kNow);
    enumerator::MacDeviceEnumerator enumerator(live_backend(tree.root()), clock);

    // Only the instance id is filled in, so the device has to be found by that alone.
    DeviceRef keyboard;
    keyboard.instance_id = "IOUSB:01320000:046d:c31c";
    auto raw = enumerator.read_descriptors(keyboard);
    ASSERT_TRUE(raw) << raw.error().message();
    EXPECT_EQ(raw->device.size(), 18u);
    // idVendor starts at byte 8 of a device descriptor with its low byte first, so 046d begins
    // with 0x6d.
    EXPECT_EQ(raw->device[8], 0x6d);
    ASSERT_EQ(raw->configurations.size(), 1u);
    EXPECT_EQ(raw->configurations[0].size(), 59u);
    EXPECT_FALSE(raw->bos);  // USB 1.1
    // Strings 1 and 2 from the kernel's copies, in UTF-16LE.
    ASSERT_EQ(raw->strings.size(), 2u);
    EXPECT_EQ(raw->strings[0].index, 1);
    EXPECT_EQ(raw->strings[0].language_id, 0x0409);
    // A string descriptor starts with its length and its type, 3. Eight characters at two bytes
    // each plus these two bytes make 18.
    EXPECT_EQ(raw->strings[0].data,
              (std::vector<std::uint8_t>{18, 3, 'L', 0, 'o', 0, 'g', 0, 'i', 0, 't', 0, 'e', 0, 'c', 0, 'h', 0}));
    // The language list is not kept by the kernel; the note says why the copies are shown.
    ASSERT_FALSE(raw->notes.empty());
    EXPECT_TRUE(raw->notes.front().message.starts_with("LANGIDs: "));
    const auto& last = raw->notes.back().message;
    // The node's path is made of the bus and device numbers, each padded to three digits: bus 1,
    // device 5.
    EXPECT_NE(last.find("dev/bus/usb/001/005"), std::string::npos) << last;
    EXPECT_NE(last.find("showing the kernel's copies"), std::string::npos) << last;

    DeviceRef storage;
    storage.instance_id = "IOUSB:02100000:0781:5581";
    raw = enumerator.read_descriptors(storage);
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->bos);
    EXPECT_EQ(raw->bos->size(), 42u);
    // at() throws on an empty list, which fails the test instead of reading past the end.
    EXPECT_EQ(raw->configurations.at(0).size(), 44u);
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
}

// A uevent source the test feeds while the registry's port owns it.
class Forward final : public registry::UeventSource {
public:
    // Shares the queue instead of owning it: the registry's port takes a unique_ptr to this
    // object, while the test keeps its own reference and goes on pushing messages.
    explicit Forward(std::shared_ptr<registry::QueuedUevents> queue) : queue_(std::move(queue)) {}
    std::vector<std::string> receive(std::chrono::milliseconds timeout) override { return queue_->receive(timeout); }
    void wake() override { queue_->wake(); }

private:
    std::shared_ptr<registry::QueuedUevents> queue_;
};

// Builds a uevent as the kernel sends it, each part ended by a NUL byte. {"add@/x", "ACTION=add"}
// becomes 18 bytes: 6 + 1 + 10 + 1. The result has to travel as a std::string, because a plain C
// string would end after the first part.
std::string message(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) {
        out.append(p);
        out.push_back('\0');
    }
    return out;
}

// Every entry of the tree below `entry`, itself included.
std::size_t entries_below(const registry::EntryPtr& entry) {
    // A null entry counts as nothing, so a reading that gave no tree at all compares as 0 rather
    // than crashing.
    if (!entry) return 0;
    std::size_t count = 1;
    // If the children cannot be listed, the entry still counts as 1 and whatever lies below it is
    // missing from the sum. That is how an incomplete tree shows up in the comparison.
    if (auto children = entry->child_iterator()) {
        while (auto child = children->next()) count += entries_below(child);
    }
    return count;
}

// Takes every descriptor the process may still open (under a limit lowered a
// little above what is open now), as a flood of connections would; release()
// gives them back and restores the limit.
class DescriptorsTaken {
public:
    DescriptorsTaken() {
        ::getrlimit(RLIMIT_NOFILE, &before_);
        // The limit applies to descriptor numbers, not to how many are open, so the highest number
        // in use matters and gaps below it do not.
        int highest = 0;
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(fd.path().filename().string()));
        }
        rlimit low = before_;
        // Only the soft limit is lowered; the hard one stays, so release() may raise it again
        // without privileges. With 9 as the highest number the limit becomes 41. The min() keeps
        // an already lower limit from being raised.
        low.rlim_cur = std::min<rlim_t>(before_.rlim_cur, static_cast<rlim_t>(highest) + 32);
        ::setrlimit(RLIMIT_NOFILE, &low);
        // Opens until the first failure, which fills the gaps between existing numbers as well as
        // the room above them. The lowered limit keeps this loop short.
        for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
             fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
            held_.push_back(fd);
        }
    }
    ~DescriptorsTaken() { release(); }
    DescriptorsTaken(const DescriptorsTaken&) = delete;
    DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

    // May be called more than once: the test calls it early and the destructor calls it again.
    // Clearing held_ matters, because a second close of the same numbers could hit files that were
    // opened in the meantime.
    void release() {
        for (const int fd : held_) ::close(fd);
        held_.clear();
        ::setrlimit(RLIMIT_NOFILE, &before_);
    }

private:
    // The limits as they were before anything was changed; release() puts back exactly these.
    rlimit before_{};
    std::vector<int> held_;
};

// A reading of the bus while no descriptor is free is logged and read again;
// no device seems to leave meanwhile, and once descriptors are free again the
// bus is read whole.
TEST(LiveBus, AReadingWithoutFreeDescriptorsIsReadAgainAndLosesNoDevice) {
    RecordedTree tree("laptop.umockdev");
    auto registry = std::make_shared<registry::SysfsRegistry>(tree.root());
    // The yardstick, taken while descriptors are plentiful; both later readings are compared with
    // it.
    const std::size_t whole = entries_below(registry->read_tree());
    // Rules out a nearly empty tree, for which the equal counts below would prove little.
    ASSERT_GT(whole, 10u);

    kalvera_testing::LogCapture logs;
    // Written by the reading thread and looked at only after join(), so it needs no lock.
    registry::EntryPtr starved;
    {
        DescriptorsTaken taken;
        std::thread reading([&] { starved = registry->read_tree(); });
        // A deadline, so that a warning that never comes ends in a failed check and not in an
        // endless loop.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool warned = false;
        while (!(warned = logs.count("Bus nicht vollständig lesbar — keine Dateideskriptoren frei") > 0) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The order counts. The descriptors are given back first, since the reading needs them to
        // finish and join() waits for it. join() comes before the ASSERT, because that returns
        // from the test, and destroying a thread that is still joinable ends the whole process.
        taken.release();
        reading.join();
        ASSERT_TRUE(warned) << "the reading never ran short of descriptors";
    }
    EXPECT_EQ(entries_below(starved), whole) << "a device seemed to leave while descriptors were short";
    EXPECT_EQ(entries_below(registry->read_tree()), whole);
    // Two complete readings follow the shortage, but the recovery is to be logged once, not with
    // each reading.
    EXPECT_EQ(logs.count("Bus wieder vollständig gelesen"), 1u);
}

TEST(LiveHotPlug, RecordedEventsBecomeArrivalAndRemovalNotices) {
    RecordedTree tree("laptop.umockdev");
    auto queue = std::make_shared<registry::QueuedUevents>();
    // The second argument is a factory for the event source. The registry gets a Forward in place
    // of the kernel's socket, and the lambda holds a reference of its own to the queue.
    auto registry =
        std::make_shared<registry::SysfsRegistry>(tree.root(), [queue] { return std::make_unique<Forward>(queue); });
    auto source = events::MacNotificationSource::start(registry);
    ASSERT_TRUE(source);
    auto notices = (*source)->take_receiver();
    ASSERT_TRUE(notices);

    // 1-3 is in the recorded tree, 1-1 is not; the test needs one of each to see what is taken
    // from the tree and what from the message.
    const std::string hub = std::string(kController) + "/usb1/1-3";
    const std::string gone = std::string(kController) + "/usb1/1-1";
    // Interfaces, the device manager's copies and other subsystems are not notices.
    queue->push(message({"add@" + hub + "/1-3:1.0", "ACTION=add", "DEVPATH=" + hub + "/1-3:1.0", "SUBSYSTEM=usb",
                         "DEVTYPE=usb_interface"}));
    queue->push(message({"libudev", "ACTION=add", "DEVPATH=" + hub, "SUBSYSTEM=usb", "DEVTYPE=usb_device"}));
    queue->push(message({"add@/devices/virtual/net/tun0", "ACTION=add", "SUBSYSTEM=net"}));
    // A hub present in the tree, then a device that is gone already.
    queue->push(message({"add@" + hub, "ACTION=add", "DEVPATH=" + hub, "SUBSYSTEM=usb", "DEVTYPE=usb_device",
                         "BUSNUM=001", "DEVNUM=003"}));  // the hub flag comes from the tree
    // No entry is left to look up for this path, so the notice has to be made from the message
    // alone. Its TYPE gives class 0, not the hub class 9.
    queue->push(message({"remove@" + gone, "ACTION=remove", "DEVPATH=" + gone, "SUBSYSTEM=usb", "DEVTYPE=usb_device",
                         "PRODUCT=46d/c52b/1211", "TYPE=0/0/0"}));

    // The first notice being the hub's also shows that the three messages pushed before it were
    // passed over, since a notice from one of them would have arrived earlier.
    auto first = notices->recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, kalvera_platform::events::RawDeviceEventKind::Arrival);
    EXPECT_EQ(first->path, "IOService:/sys" + hub);
    EXPECT_EQ(first->is_hub, true);
    auto second = notices->recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, kalvera_platform::events::RawDeviceEventKind::Removal);
    EXPECT_EQ(second->path, "IOService:/sys" + gone);
    EXPECT_FALSE(second->is_hub);
    // Bound to its driver (configured, interfaces there): another arrival.
    queue->push(
        message({"bind@" + hub, "ACTION=bind", "DEVPATH=" + hub, "SUBSYSTEM=usb", "DEVTYPE=usb_device", "DRIVER=usb"}));
    auto third = notices->recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->kind, kalvera_platform::events::RawDeviceEventKind::Arrival);
    EXPECT_EQ(third->path, "IOService:/sys" + hub);
    // Six messages went in and three notices came out; a short wait confirms that no fourth one
    // follows.
    EXPECT_FALSE(notices->recv_for(std::chrono::milliseconds(100)));

    const auto stopped = std::chrono::steady_clock::now();
    source->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(900));
}

TEST(LiveHotPlug, KernelMessagesParse) {
    const auto event =
        registry::parse_uevent(message({"remove@/devices/x/usb1/1-2", "ACTION=remove", "DEVPATH=/devices/x/usb1/1-2",
                                        "SUBSYSTEM=usb", "DEVTYPE=usb_device", "SEQNUM=4711", "EMPTY=", "junk"}));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->action, "remove");
    EXPECT_EQ(event->devpath, "/devices/x/usb1/1-2");
    EXPECT_TRUE(event->is_usb_device());
    EXPECT_EQ(event->field("SEQNUM"), "4711");
    EXPECT_EQ(event->field("EMPTY"), "");
    // Eight parts went in. The header line and "junk", which has no "=", are not fields; "EMPTY="
    // is one, with an empty value.
    EXPECT_EQ(event->fields.size(), 6u);

    // The text is a std::string because the messages contain NUL bytes; the name only labels a
    // failure.
    struct Case {
        const char* name;
        std::string text;
    };
    // The last two cases have a well-formed header that contradicts the fields after it. Action
    // and path must agree in both places, or the message is refused as a whole.
    const Case refused[] = {
        {"empty", ""},
        {"device manager", message({"libudev", "ACTION=add"})},
        {"no @", message({"add /devices/x", "ACTION=add"})},
        {"no path", message({"add@", "ACTION=add"})},
        {"other action", message({"add@/devices/x", "ACTION=remove"})},
        {"other path", message({"add@/devices/x", "DEVPATH=/devices/y"})},
    };
    for (const auto& c : refused) EXPECT_FALSE(registry::parse_uevent(c.text)) << c.name;
}

TEST(LivePower, RecordedBatteryAndAdapter) {
    RecordedTree tree("laptop.umockdev");
    kalvera_platform::ManualClock clock(kNow);
    // The clock is passed in so that the time of the reading is known in advance.
    auto sources = live_sources(tree.root(), clock);
    auto facts = sources.power->snapshot();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->taken_at_ms, kNow);
    EXPECT_TRUE(facts->battery_present);
    EXPECT_EQ(facts->ac_online.value, false);
    EXPECT_EQ(facts->battery_percent.value, 60u);
    EXPECT_EQ(facts->battery_voltage_mv.value, 11400u);
    // The sign gives the direction, negative while the battery is being drained: 11400 mV × 800 mA
    // / 1000 = 9120 mW.
    EXPECT_EQ(facts->charge_rate_mw.value, -9120);  // 800 mA drawn at 11.4 V
    EXPECT_EQ(facts->battery_status.value, kalvera_platform::types::power::BatteryStatus::Discharging);
    EXPECT_FALSE(facts->power_adapter.voltage_mv.value);
}

TEST(LivePower, ChargingBatteryAndPowerDeliveryContract) {
    RecordedTree tree("typec.umockdev");
    auto sources = live_sources(tree.root());
    auto facts = sources.power->snapshot();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->ac_online.value, true);
    EXPECT_EQ(facts->battery_status.value, kalvera_platform::types::power::BatteryStatus::Charging);
    EXPECT_EQ(facts->battery_percent.value, 50u);
    EXPECT_EQ(facts->charge_rate_mw.value, 18000);  // the driver's negative current counts as charging
    const auto& pd = facts->power_adapter;
    EXPECT_EQ(pd.voltage_mv.value, 20000u);
    EXPECT_EQ(pd.current_ma.value, 3250u);
    // The product of the two values above: 20000 mV × 3250 mA / 1000.
    EXPECT_EQ(pd.power_mw.value, 65000u);
    using system_power::fixed_pdo;
    EXPECT_EQ(pd.source_pdos.value,
              (std::vector<std::uint32_t>{fixed_pdo(5000, 3000), fixed_pdo(9000, 3000), fixed_pdo(20000, 3250)}));
    // Positions count from 1, so 3 is the last of the three offers, 20 V at 3.25 A, which agrees
    // with the voltage and current above.
    EXPECT_EQ(pd.selected_pdo_index.value, 3);
}

TEST(LiveTraffic, DisksAndInterfacesBelongToTheirUsbDevices) {
    RecordedTree tree("laptop.umockdev");
    auto registry = std::make_shared<registry::SysfsRegistry>(tree.root());
    auto drivers = iokit::matching_services(*registry, "IOBlockStorageDriver");
    ASSERT_TRUE(drivers);
    ASSERT_EQ(drivers->size(), 1u);  // the NVMe disk is not on USB
    // Moves the only driver out of the list, so drivers->front() is not to be used afterwards; the
    // size check above makes sure that there is one.
    auto disk = traffic_proxy::map_usb_disk(std::move(drivers->front()));
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->instance_id, "IOUSB:02100000:0781:5581");

    // Asks the driver for its statistics on each call instead of keeping them, which the second
    // comparison below depends on. A missing key makes the list shorter, so the comparison fails.
    // The order is that of the dictionary, read before write.
    const auto bytes = [&] {
        const auto stats = disk->driver.dictionary_property("Statistics");
        std::vector<std::int64_t> out;
        for (const auto& [k, v] : stats)
            if (k == "Bytes (Read)" || k == "Bytes (Write)") out.push_back(*v.as_int());
        return out;
    };
    // The kernel counts in sectors of 512 bytes whatever the disk's own block size, so 190464
    // sectors read are 97517568 bytes.
    EXPECT_EQ(bytes(), (std::vector<std::int64_t>{190464 * 512, 524288 * 512}));
    // The statistics are read afresh each time.
    std::ofstream(tree.sys(std::string(kController) + "/usb2/2-1/2-1:1.0/host0/target0:0:0/0:0:0:0/block/sda/stat"))
        << "1 0 1000 0 2 0 2000 0 0 0 0\n";
    // The third number in the stat line is sectors read and the seventh sectors written: 1000 and
    // 2000. The stream was a temporary, closed at the end of its statement, so the new line is in
    // the file by now.
    EXPECT_EQ(bytes(), (std::vector<std::int64_t>{1000 * 512, 2000 * 512}));

    auto media = iokit::service_for_bsd_name(*registry, "sda1");
    // Two questions in one: whether the lookup worked, and whether it found an entry.
    ASSERT_TRUE(media && *media);
    // Starts from a partition, not the whole disk, and must still arrive at the USB device above
    // it.
    EXPECT_EQ(correlate::usb_instance_of(std::move(**media)), "IOUSB:02100000:0781:5581");

    link_counters::SysfsLinkCounters links(tree.root());
    const auto counters = links.read();
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->at("eth0"), (link_counters::LinkCounter{123456789, 4321}));
}

TEST(LiveRecording, BadLinesAreNamed) {
    const auto root = fs::temp_directory_path() / fmt::format("kalvera-rec-{}", ::getpid());
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"A: x=1\n", "line 1: a line before the first device (P:)"},
        {"P: /devices/a\nH: d=0g\n", "line 2: not hex digits"},
        {"# c\nP: /../../etc\n", "line 2: a device path outside sys"},
        {"P: /devices/a\nA: ../../x=1\n", "line 2: a name outside its device folder"},
        {"P: /devices/a\nQ: x=1\n", "line 2: unknown line kind 'Q'"},
    };
    for (const auto& c : cases) {
        auto result = registry::write_recording(c.text, root);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error(), c.error);
    }
    // Valid lines before a bad one may already have been written, so the folder is removed
    // although each case failed.
    fs::remove_all(root);
}

// A recording writes below its root and nowhere else: no link may point out of
// the recorded tree, and nothing is written through a link it made.
TEST(LiveRecording, NothingLandsOutsideTheRoot) {
    // The root and the folder beside it share one parent, so a link that climbs out of the root
    // lands where the test can look for it.
    const auto base = fs::temp_directory_path() / fmt::format("kalvera-rec-escape-{}", ::getpid());
    const auto root = base / "root";
    const auto outside = base / "outside";
    struct Case {
        std::string_view text;
        const char* error;
    };
    using namespace std::string_view_literals;  // texts with a NUL byte inside
    // A link is resolved from the folder that holds it. From root/sys/devices/a, four steps up
    // pass devices, sys and root and end in base, so "../../../../outside" is the neighbour
    // folder. "../.." ends at sys and is allowed as a link; there the following line is refused,
    // because it goes through the link. In the third case the text alone comes out at sys/outside,
    // but "up" really points at sys, and climbing on from there leaves the root.
    const Case cases[] = {
        {"P: /devices/a\nL: l=/tmp\nA: l/x=1\n", "line 2: a link that leaves the recorded tree"},
        {"P: /devices/a\nL: l=../../../../outside\nA: l/x=1\n", "line 2: a link that leaves the recorded tree"},
        // Lexically inside, but "a/.." climbs from wherever the link "a" points.
        {"P: /devices/a/b/c\nL: up=../../../..\nL: l=up/../../../../../outside\n",
         "line 3: a link that leaves the recorded tree"},
        {"P: /devices/a\nL: l=../..\nA: l/x=1\n", "line 3: a name through a link"},
        {"P: /devices/a\nL: l=../..\nL: l/deeper=../../..\n", "line 3: a name through a link"},
        {"P: /devices/a\nL: l=../..\nP: /devices/a/l/devices/b\n", "line 3: a device path through a link"},
        // The system calls would stop at the NUL byte: the link would land at
        // "devices/p", two folders above where its target was checked.
        {"P: /devices/p\0q/r\nL: driver=../../../outside/b\nA: x=1\n"sv, "line 1: a NUL byte in a path"},
        {"P: /devices/a\nL: l\0x=../b\n"sv, "line 2: a NUL byte in a path"},
        {"P: /devices/a\nA: x\0/../../../../../outside/y=1\n"sv, "line 2: a NUL byte in a path"},
        {"P: /devices/a\nL: l=../b\0/../../../../outside\n"sv, "line 2: a NUL byte in a path"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty base, so neither links nor files from the one before can
        // influence its result.
        fs::remove_all(base);
        fs::create_directories(outside);
        auto result = registry::write_recording(c.text, root);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error(), c.error);
        // The error text alone is not enough: a line could be refused after something had already
        // been written, and this would show it.
        EXPECT_TRUE(fs::is_empty(outside)) << c.text;
    }
    // Links within the tree, as the kernel's folders have them, are kept.
    fs::remove_all(base);
    ASSERT_TRUE(registry::write_recording(
        "P: /devices/pci0000:00/0000:00:14.0/usb1/1-3\nE: SUBSYSTEM=usb\nL: driver=../../../../bus/usb/drivers/usb\n"
        "L: ./port=../1-0:1.0/usb1-port3\n",
        root));
    // is_symlink looks at the link itself, so this holds although the recording creates no folder
    // for the driver.
    EXPECT_TRUE(fs::is_symlink(root / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/driver"));
    // No line of the recording names this link. It follows from "E: SUBSYSTEM=usb" and is called
    // after the last part of the device path; the scan finds devices through bus/usb/devices.
    EXPECT_TRUE(fs::is_symlink(root / "sys/bus/usb/devices/1-3"));
    fs::remove_all(base);
}

}  // namespace live_registry_test_cases
}  // namespace
}  // namespace kalvera_macos
