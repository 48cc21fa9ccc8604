// The monitor end to end over the fixture registry: devices plugged in and out
// of the registry raise hot-plug notices on the notification thread, the
// notices go into the monitor loop, and the loop's scans through the macOS
// enumerator turn into events. Time in the loop is simulated.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kalvera_core/categorize.hpp"
#include "kalvera_core/identity.hpp"
#include "kalvera_core/monitor/monitor_loop.hpp"
#include "kalvera_core/naming.hpp"
#include "kalvera_macos/enumerator/mac_device_enumerator.hpp"
#include "kalvera_macos/events.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_platform/clock.hpp"
#include "monitor_test_support.hpp"

namespace {
namespace monitor_fixture_test_cases {

using namespace monitor_test;
namespace ev = kalvera_platform::events;
namespace mon = kalvera_core::monitor;
namespace reg = kalvera_macos::registry;
using kalvera_core::snapshot_store::SnapshotStore;
using K = ev::DeviceEventKind;
using namespace std::chrono_literals;

// Start of the simulated clock. The loop reads its time from this clock, not from the system.
constexpr std::int64_t kT0 = 1'700'000'000'000;
// Registry path of the fixture's controller. It is the first half of every port key expected
// below.
constexpr std::string_view kController = "IOService:/XHC1@14000000";

// The device-model views of this library as the bus model's services.
kalvera_macos::model::DeviceModelServices core_services() {
    // The enumerator gets these functions from outside, so the test runs it with the same
    // identity, category and naming code that the core library offers.
    kalvera_macos::model::DeviceModelServices s;
    s.stable_device_id = kalvera_core::identity::stable_device_id;
    // Adapts between two interfaces: the bus model passes the class codes as a triple, the core
    // function wants a descriptor. Only the three class fields are filled in, in the order class,
    // subclass, protocol.
    s.categorize = [](const kalvera_macos::model::ClassTriple& device,
                      std::span<const kalvera_macos::model::ClassTriple> interfaces,
                      std::span<const kalvera_macos::model::ClassTriple> compatible) {
        kalvera_platform::types::descriptor::DeviceDescriptorInfo info;
        info.b_device_class = device[0];
        info.b_device_sub_class = device[1];
        info.b_device_protocol = device[2];
        const auto c = kalvera_core::categorize::categorize(info, interfaces, compatible);
        return kalvera_macos::model::Categorization{c.category, c.is_composite};
    };
    s.usb_ids_vendor = kalvera_core::naming::usb_ids_vendor;
    s.usb_ids_product = kalvera_core::naming::usb_ids_product;
    return s;
}

// The text is a format string, so each doubled brace stands for a single one in the JSON. The
// location is written as eight hex digits, for example 0x14200000. The device class is 0, which
// leaves the category to the interface, where class 8 is mass storage.
std::string stick_json(std::uint32_t location) {
    return fmt::format(R"({{"class": "IOUSBHostDevice", "name": "DataTraveler",
        "props": {{"locationID": {{"int": "0x{:08x}"}}, "idVendor": 2385, "idProduct": 5734, "bDeviceClass": 0,
                  "bcdUSB": {{"int": "0x0200"}}, "kUSBProductString": "DataTraveler",
                  "kUSBSerialNumberString": "AB12CD34EF", "USBSpeed": 3}},
        "children": [{{"class": "IOUSBHostInterface", "name": "IOUSBHostInterface",
                      "props": {{"bInterfaceNumber": 0, "bInterfaceClass": 8, "bInterfaceSubClass": 6,
                                "bInterfaceProtocol": 80}}}}]}})",
                       location);
}

// Has no serial number property, so its identity has to come from the port. The text is used as it
// is, without formatting, and its braces are therefore single.
constexpr std::string_view kKeyboard = R"({"class": "IOUSBHostDevice", "name": "USB Keyboard",
    "props": {"locationID": {"int": "0x14100000"}, "idVendor": 1133, "idProduct": 49948, "bDeviceClass": 0,
              "bcdUSB": {"int": "0x0110"}, "kUSBProductString": "USB Keyboard", "USBSpeed": 1},
    "children": [{"class": "IOUSBHostInterface", "name": "IOUSBHostInterface",
                  "props": {"bInterfaceNumber": 0, "bInterfaceClass": 3, "bInterfaceSubClass": 1,
                            "bInterfaceProtocol": 1}}]})";

// A hub without serial number on HS03 with a mouse on its first port.
constexpr std::string_view kHubWithMouse = R"({"class": "IOUSBHostDevice", "name": "USB2.0 Hub",
    "props": {"locationID": {"int": "0x14300000"}, "idVendor": 8457, "idProduct": 10263, "bDeviceClass": 9,
              "bDeviceProtocol": 2, "bcdUSB": {"int": "0x0210"}, "kUSBProductString": "USB2.0 Hub", "USBSpeed": 3},
    "children": [{"class": "AppleUSB20Hub", "name": "AppleUSB20Hub", "props": {"locationID": {"int": "0x14300000"}},
      "children": [
        {"class": "AppleUSB20HubPort", "name": "AppleUSB20HubPort",
         "props": {"port": {"data": "01000000"}, "locationID": {"int": "0x14310000"}, "port-status": 0},
         "children": [{"class": "IOUSBHostDevice", "name": "Optical Mouse",
           "props": {"locationID": {"int": "0x14310000"}, "idVendor": 1133, "idProduct": 49228, "bDeviceClass": 0,
                     "bcdUSB": {"int": "0x0200"}, "kUSBProductString": "Optical Mouse", "USBSpeed": 2},
           "children": [{"class": "IOUSBHostInterface", "name": "IOUSBHostInterface",
             "props": {"bInterfaceNumber": 0, "bInterfaceClass": 3, "bInterfaceSubClass": 1,
                       "bInterfaceProtocol": 2}}]}]},
        {"class": "AppleUSB20HubPort", "name": "AppleUSB20HubPort",
         "props": {"port": {"data": "02000000"}, "locationID": {"int": "0x14320000"}, "port-status": 0}}]}]})";

// Joins the parts of the monitor by hand so that a test controls each step. A change to the
// registry makes the notification thread queue a notice, forward_notices() carries it into the
// loop, and passes of the loop on the test's own thread lead to a scan whose events land in
// batches. Only the notices cross threads.
class MonitorOverFixtureRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        auto loaded =
            reg::FixtureRegistry::load_file(std::string(KALVERA_TEST_DATA_DIR) + "/fixtures/monitor_bus.json");
        // A fatal failure in SetUp keeps the test body from running, so the members below are used
        // only when the registry was loaded and the source started.
        ASSERT_TRUE(loaded) << loaded.error().message_text();
        registry = *loaded;
        // Started before a test touches the registry, so that the changes made by the test raise
        // notices.
        auto started = kalvera_macos::events::MacNotificationSource::start(registry);
        ASSERT_TRUE(started) << started.error().message();
        source = std::move(*started);
        notices = source->take_receiver();
        // The enumerator reads the same registry that the notification source watches, so a scan
        // finds the change its notice announced.
        auto enumerator = std::make_shared<kalvera_macos::enumerator::MacDeviceEnumerator>(
            kalvera_macos::fixture_backend(registry), core_services(), clock);
        // The last argument is the handler for failed scans and is left out. A failed scan adds no
        // batch, so settle() and rescan() would return an empty list and the assertion on the
        // kinds would fail.
        loop.emplace(
            mon::DeviceMonitor(enumerator, store), [this] { return clock.now_ms(); },
            [this](const std::vector<ev::DeviceEvent>& events) { batches.push_back(events); }, nullptr);
    }

    // Hands the next `count` notices of the notification thread to the loop,
    // stamped with the simulated time.
    void forward_notices(int count) {
        for (int i = 0; i < count; ++i) {
            // This wait is in real time, because the notices come from another thread; the
            // simulated clock stands still meanwhile. The count has to match the change made: a
            // notice left in the queue would be taken by the next call, and one too many ends in
            // the timeout.
            auto notice = notices->recv_for(5s);
            // Ends only this helper, not the calling test. The test then goes on and fails at its
            // next comparison.
            ASSERT_TRUE(notice) << "notice " << i << " did not arrive";
            // The loop measures quiet time and age against its own clock, so the notice needs a
            // time from that clock.
            notice->timestamp_ms = clock.now_ms();
            loop->pass(mon::HotPlug{std::move(*notice)});
        }
    }

    // Lets the loop run empty 50 ms passes until it scans; the scan's events.
    std::vector<ev::DeviceEvent> settle() {
        // A new batch is the sign of a scan, as the loop delivers one even when nothing changed.
        const std::size_t before = batches.size();
        // At most 40 passes, or 2 s of simulated time, so a loop that never scans ends in a failed
        // check instead of an endless wait. With the default quiet time of 300 ms the scan comes
        // after about six passes.
        for (int i = 0; i < 40 && batches.size() == before; ++i) {
            clock.advance(50);
            loop->pass(std::nullopt);
        }
        // An empty list can mean a scan without changes or no scan at all. The tests expect events
        // after each call, so both would fail there.
        return batches.size() > before ? batches.back() : std::vector<ev::DeviceEvent>{};
    }

    // Asks for a scan directly. It happens within this one pass, so neither a notice nor any
    // simulated time is needed.
    std::vector<ev::DeviceEvent> rescan() {
        const std::size_t before = batches.size();
        loop->pass(mon::Rescan{});
        return batches.size() > before ? batches.back() : std::vector<ev::DeviceEvent>{};
    }

    void idle(std::int64_t ms) {
        // Advances in steps of 50 ms with a pass each, so the loop sees the time go by as it does
        // in use. A length that is not a multiple of 50 is rounded up: 120 would advance 150 ms.
        for (std::int64_t t = 0; t < ms; t += 50) {
            clock.advance(50);
            loop->pass(std::nullopt);
        }
    }

    void set_property(const reg::EntryPtr& entry, const std::string& key, std::int64_t value) {
        // Works on a copy and hands the whole table back through the registry, so the other
        // properties are kept. Callers follow up with rescan() and do not wait for a notice.
        reg::PropertyTable table = *entry->properties();
        table.insert_or_assign(key, kalvera_macos::registry::CfValue::integer(value));
        registry->set_properties(entry, std::move(table));
    }

    static std::vector<K> kinds(const std::vector<ev::DeviceEvent>& events) {
        std::vector<K> out;
        out.reserve(events.size());
        for (const auto& e : events) out.push_back(e.kind);
        return out;
    }

    kalvera_platform::ManualClock clock{kT0};
    std::shared_ptr<reg::FixtureRegistry> registry;
    std::unique_ptr<kalvera_macos::events::MacNotificationSource> source;
    std::shared_ptr<kalvera_macos::events::NoticeQueue> notices;
    // Starts with an empty snapshot, which is why the first scan reports the controller and the
    // keyboard as new.
    std::shared_ptr<SnapshotStore> store = std::make_shared<SnapshotStore>(topo::BusSnapshot{});
    // Optional because the loop can be built only in SetUp, once the registry and the enumerator
    // exist.
    std::optional<mon::MonitorLoop> loop;
    // One entry for each successful scan, in order. The last check of the test relies on this
    // being complete.
    std::vector<std::vector<ev::DeviceEvent>> batches;
};

TEST_F(MonitorOverFixtureRegistry, PlugEventsFromTheRegistryBecomeDeviceEvents) {
    LogCapture log;
    // The first scan reports what is there.
    const auto first = rescan();
    ASSERT_EQ(kinds(first), (std::vector<K>{K::ControllerChanged, K::DeviceConnected}));
    EXPECT_EQ(first[1].display_name, "USB Keyboard");
    EXPECT_EQ(first[1].port_key, key(std::string(kController), {1}));
    // Kept for the end of the test, where the keyboard returns to the same port and must have the
    // same identity.
    const auto keyboard_id = first[1].stable_id;

    // A stick with a serial number on HS02.
    ASSERT_TRUE(registry->add_subtree(registry->find("HS02"), stick_json(0x14200000)));
    forward_notices(1);
    const auto plugged = settle();
    ASSERT_EQ(kinds(plugged), std::vector<K>{K::DeviceConnected});
    EXPECT_EQ(plugged[0].display_name, "DataTraveler");
    // Made of the location, the vendor and the product in hex: 2385 is 0951 and 5734 is 1666.
    EXPECT_EQ(plugged[0].instance_id, "IOUSB:14200000:0951:1666");
    EXPECT_EQ(plugged[0].detail,
              ev::EventDetail(ev::ConnectDetail{dev::DeviceCategory::Storage, dev::Speed::HighSpeed}));

    // Unplugged, and 4 s later plugged into HS04: reconnected on another port.
    ASSERT_TRUE(registry->remove_subtree(registry->find("DataTraveler")));
    forward_notices(1);
    const auto unplugged = settle();
    ASSERT_EQ(kinds(unplugged), std::vector<K>{K::DeviceDisconnected});
    // Stays well inside the ten seconds in which a device with a serial number counts as
    // reconnected.
    idle(4000);
    ASSERT_TRUE(registry->add_subtree(registry->find("HS04"), stick_json(0x14400000)));
    forward_notices(1);
    const auto back = settle();
    ASSERT_EQ(kinds(back), std::vector<K>{K::DeviceReconnected});
    // The location and with it the instance id differ on HS04, so the link between the two plugs
    // is the stable id from the serial number.
    EXPECT_EQ(back[0].stable_id, plugged[0].stable_id);
    // Taken from the two events and not written as a constant, because the quiet time before the
    // second scan adds to the 4000 ms of idling, which makes about 4300 ms.
    const std::int64_t gap = back[0].timestamp_utc_ms - unplugged[0].timestamp_utc_ms;
    EXPECT_GE(gap, 4000);
    EXPECT_EQ(back[0].detail, ev::EventDetail(ev::ReconnectDetail{false, gap, key(std::string(kController), {2}),
                                                                  key(std::string(kController), {4})}));

    // The stick's link gets faster.
    set_property(registry->find("DataTraveler"), "USBSpeed", 4);
    const auto faster = rescan();
    ASSERT_EQ(kinds(faster), std::vector<K>{K::SpeedChanged});
    EXPECT_EQ(faster[0].detail,
              ev::EventDetail(ev::SpeedChangeDetail{dev::Speed::HighSpeed, dev::Speed::SuperSpeedGen1}));

    // A hub with a mouse: two notices, one scan.
    ASSERT_TRUE(registry->add_subtree(registry->find("HS03"), kHubWithMouse));
    forward_notices(2);
    const auto hub = settle();
    ASSERT_EQ(kinds(hub), (std::vector<K>{K::HubConnected, K::DeviceConnected}));
    EXPECT_EQ(hub[1].display_name, "Optical Mouse");
    // The path reads from the controller down: port 3 of the controller, then port 1 of the hub.
    EXPECT_EQ(hub[1].port_key, key(std::string(kController), {3, 1}));
    // Two raw events in one record show that both notices were gathered into a single scan.
    EXPECT_FALSE(log.entries_with("Rescan abgeschlossen raw_events=2 emitted=2").empty());

    // The mouse hangs below the hub in the registry and goes with it, so two notices are due
    // again.
    ASSERT_TRUE(registry->remove_subtree(registry->find("USB2.0 Hub")));
    forward_notices(2);
    EXPECT_EQ(kinds(settle()), (std::vector<K>{K::HubDisconnected, K::DeviceDisconnected}));

    // The keyboard has no serial number: back on its port after 1 s it is
    // connected again, not reconnected.
    ASSERT_TRUE(registry->remove_subtree(registry->find("USB Keyboard")));
    forward_notices(1);
    EXPECT_EQ(kinds(settle()), std::vector<K>{K::DeviceDisconnected});
    // One second is far below the reconnect limit, so the missing serial number is the only reason
    // for the plain connect that follows.
    idle(1000);
    ASSERT_TRUE(registry->add_subtree(registry->find("HS01"), kKeyboard));
    forward_notices(1);
    const auto keyboard_back = settle();
    ASSERT_EQ(kinds(keyboard_back), std::vector<K>{K::DeviceConnected});
    // The same port gives the same identity, even though the event is a connect and not a
    // reconnect.
    EXPECT_EQ(keyboard_back[0].stable_id, keyboard_id);

    // The empty HS02 reports an over-current.
    set_property(registry->find("HS02"), "port-status", 0x4003);
    const auto overcurrent = rescan();
    ASSERT_EQ(kinds(overcurrent), std::vector<K>{K::PortStatusChanged});
    EXPECT_EQ(overcurrent[0].display_name, "Port 2");
    EXPECT_EQ(overcurrent[0].detail,
              ev::EventDetail(ev::PortStatusDetail{dev::ConnectionStatus::NoDeviceConnected,
                                                   dev::ConnectionStatus::DeviceCausedOvercurrent}));

    // Every scan was stored in turn; ids ran on without a gap.
    EXPECT_EQ(store->current_seq(), batches.size());
    // Declared outside both loops, so the numbering must carry on from one batch to the next.
    std::uint64_t expected_id = 1;
    for (const auto& batch : batches) {
        for (const auto& e : batch) EXPECT_EQ(e.id, expected_id++);
    }
}

}  // namespace monitor_fixture_test_cases
}  // namespace
