/*
 * Checks how a snapshot of the USB bus becomes a lookup from instance id to the facts the traffic
 * code needs about a device. Helpers build a small bus, the directory is made from it in one go,
 * and lookups then ignore the case of ASCII letters. The entry's kind comes from the device
 * category, so the table of kinds and its texts in both languages are pinned here as well.
 */
#include <gtest/gtest.h>

#include "kalvera_core/traffic/directory.hpp"

namespace {
namespace traffic_directory_test_cases {

using namespace kalvera_core::traffic::directory;
using kalvera_core::traffic::classify::ProxyKind;
using kalvera_i18n::UiLanguage;
namespace dev = kalvera_platform::types::device;
namespace topo = kalvera_platform::types::topology;

// The instance id is optional because a device may lack one; such a device gets no entry in the
// directory.
dev::UsbDevice device(std::string stable, std::optional<std::string> instance, dev::DeviceCategory category,
                      dev::Speed speed = dev::Speed::HighSpeed) {
    dev::UsbDevice d;
    d.stable_id = std::move(stable);
    d.instance_id = std::move(instance);
    d.category = category;
    d.speed = speed;
    return d;
}

// Puts every device on its own root port of a single controller. The list is taken by value, so
// its devices can be moved into the ports.
topo::BusSnapshot bus(std::vector<dev::UsbDevice> devices) {
    topo::UsbController controller;
    controller.controller_id = "C";
    std::uint8_t number = 0;
    for (auto& d : devices) {
        topo::UsbPort port;
        // Counts up before use, so ports start at 1, and the port key repeats the number: the
        // third device sits on port 3 with the chain {3}. The counter is one byte wide, so a bus
        // holds at most 255 devices.
        port.number = ++number;
        port.port_key = {"C", {number}};
        port.status = dev::ConnectionStatus::DeviceConnected;
        port.device = kalvera_platform::Box<dev::UsbDevice>(std::move(d));
        controller.root_hub.ports.push_back(std::move(port));
    }
    topo::BusSnapshot snapshot;
    // The controller is moved, so its ports must all be attached before this step.
    snapshot.controllers.push_back(std::move(controller));
    return snapshot;
}

TEST(TrafficDirectory, DevicesByInstanceIdIgnoringAsciiCase) {
    const auto directory = DeviceDirectory::from_snapshot(bus({
        device("1111111111111111", "IOUSB:14100000:0781:5581", dev::DeviceCategory::Storage,
               dev::Speed::SuperSpeedGen1),
        device("2222222222222222", std::nullopt, dev::DeviceCategory::Keyboard),
        device("3333333333333333", "IOUSB:14200000:0bda:8153", dev::DeviceCategory::Network),
        device("4444444444444444", "ioUSB:äbc", dev::DeviceCategory::Audio),
        // The same instance id once more: the later device wins.
        device("5555555555555555", "iousb:14200000:0BDA:8153", dev::DeviceCategory::Network),
    }));
    // Five devices, less the keyboard without an id, less one of the two that share an id.
    EXPECT_EQ(directory.size(), 3u);

    // Asks in lower case for an id that was stored with capitals.
    const auto* disk = directory.by_instance_id("iousb:14100000:0781:5581");
    ASSERT_NE(disk, nullptr);
    // The entry keeps the id in the device's own spelling; folding serves the lookup alone. The
    // kind was derived from the category.
    EXPECT_EQ(*disk, (DirectoryEntry{"1111111111111111", "IOUSB:14100000:0781:5581", ProxyKind::Storage,
                                     dev::Speed::SuperSpeedGen1, dev::DeviceCategory::Storage}));
    ASSERT_NE(directory.by_instance_id("IOUSB:14200000:0BDA:8153"), nullptr);
    EXPECT_EQ(directory.by_instance_id("IOUSB:14200000:0BDA:8153")->stable_id, "5555555555555555");

    // Only a–z are folded: the umlaut must match as it is.
    EXPECT_NE(directory.by_instance_id("IOUSB:äBC"), nullptr);
    // In UTF-8 the umlaut is made of bytes outside ASCII, which are compared unchanged, so the
    // capital form is a different id.
    EXPECT_EQ(directory.by_instance_id("IOUSB:ÄBC"), nullptr);
    // A device without an id must not end up under an empty key, where this lookup would find it.
    EXPECT_EQ(directory.by_instance_id(""), nullptr);
}

// The kind says what can be observed for a category: bytes from a driver or interface, a nominal
// audio rate, mere activity, or nothing. A category moved to another row changes what a user sees
// for such devices.
TEST(TrafficDirectory, KindOfEveryCategory) {
    using C = dev::DeviceCategory;
    const std::vector<std::pair<C, ProxyKind>> cases = {
        {C::Storage, ProxyKind::Storage},       {C::CardReader, ProxyKind::Storage},
        {C::Audio, ProxyKind::AudioNominal},    {C::Video, ProxyKind::NotObservable},
        {C::Camera, ProxyKind::NotObservable},  {C::Hid, ProxyKind::ActivityOnly},
        {C::Keyboard, ProxyKind::ActivityOnly}, {C::Mouse, ProxyKind::ActivityOnly},
        {C::Network, ProxyKind::Network},       {C::Serial, ProxyKind::NotObservable},
        {C::Printer, ProxyKind::NotObservable}, {C::Bluetooth, ProxyKind::ActivityOnly},
        {C::Hub, ProxyKind::NotObservable},     {C::Billboard, ProxyKind::NotObservable},
        {C::Vendor, ProxyKind::NotObservable},  {C::Other, ProxyKind::NotObservable},
        {C::Unknown, ProxyKind::NotObservable},
    };
    for (const auto& [category, kind] : cases) {
        // Prints the category as a number, so a failing row can be found in the table.
        EXPECT_EQ(kalvera_core::traffic::classify::kind_of(category), kind) << static_cast<int>(category);
    }
}

TEST(TrafficDirectory, ExplanationsFollowTheLanguage) {
    using kalvera_core::traffic::classify::explanation;
    // The language is passed as an argument, so no language scope has to be set up first.
    EXPECT_EQ(explanation(ProxyKind::Storage, UiLanguage::German),
              "Durchsatz aus der Statistik des Blockspeicher-Treibers.");
    EXPECT_EQ(explanation(ProxyKind::Network, UiLanguage::English),
              "Throughput from the network interface's byte counters.");
}

}  // namespace traffic_directory_test_cases
}  // namespace
