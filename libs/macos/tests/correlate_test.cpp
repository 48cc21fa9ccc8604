// Finding the USB device that a registry service belongs to.

#include "kalvera_macos/correlate.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace kalvera_macos::correlate {
namespace {
namespace correlate_test_cases {

// The id is made of location, vendor and product in hex: 338690048 is 0x14300000, 1921 is 0x0781
// and 21889 is 0x5581. One unusable property is enough to lose the whole id.
TEST(Correlate, InstanceIdOfADeviceEntry) {
    auto reg = testing::load_text(R"({"children": [
        {"class": "IOUSBHostDevice", "name": "ok", "props": {"locationID": 338690048, "idVendor": 1921, "idProduct": 21889}},
        {"class": "IOUSBHostDevice", "name": "data", "props": {"locationID": 338690048, "idVendor": {"data": "8107"},
                                                                 "idProduct": 21889}},
        {"class": "IOUSBHostDevice", "name": "range", "props": {"locationID": 4294967296, "idVendor": 1, "idProduct": 1}},
        {"class": "IOUSBHostDevice", "name": "neg", "props": {"locationID": 1, "idVendor": -1, "idProduct": 1}}]})");
    EXPECT_EQ(instance_id_of(iokit::IoObject(reg->find("ok"))), "IOUSB:14300000:0781:5581");
    // The bytes 81 07 would also spell 0x0781, but a vendor id stored as data is not accepted as
    // an integer.
    EXPECT_EQ(instance_id_of(iokit::IoObject(reg->find("data"))), std::nullopt);
    // 4294967296 is 2 to the power of 32, one more than a 32-bit location can hold.
    EXPECT_EQ(instance_id_of(iokit::IoObject(reg->find("range"))), std::nullopt);
    EXPECT_EQ(instance_id_of(iokit::IoObject(reg->find("neg"))), std::nullopt);
}

TEST(Correlate, WalksUpToTheUsbDevice) {
    auto reg = testing::load_text(R"({"children": [{"class": "IOUSBHostDevice", "name": "stick",
        "props": {"locationID": 338690048, "idVendor": 1921, "idProduct": 21889},
        "children": [{"class": "IOUSBHostInterface", "children": [{"class": "IOSCSIPeripheralDeviceNub",
          "children": [{"class": "IOBlockStorageDriver", "children": [
            {"class": "IOMedia", "name": "disk4", "props": {"BSD Name": "disk4"}}]}]}]}]}]})");
    // The count is compared at the end to show that the walk releases each handle it takes on its
    // way up.
    const auto before = iokit::IoObject::live_handles();
    auto media = iokit::service_for_bsd_name(*reg, "disk4");
    ASSERT_TRUE(media && *media);
    // The walk takes over the start handle by move. The reset below clears the optional that held
    // it before handles are counted.
    EXPECT_EQ(usb_instance_of(std::move(**media)), "IOUSB:14300000:0781:5581");
    media->reset();
    EXPECT_EQ(iokit::IoObject::live_handles(), before);
}

TEST(Correlate, GivesUpAfter32Entries) {
    // A USB device 32 levels above the start is out of reach; 31 levels is not.
    const auto chain = [](int levels) {
        std::string inner = R"({"class": "IOMedia", "name": "start"})";
        // The USB device is itself one level, hence one wrapper fewer than levels: chain(31) puts
        // 30 services between it and the start.
        for (int i = 0; i < levels - 1; ++i)
            inner = fmt::format(R"({{"class": "IOService", "children": [{}]}})", inner);
        return fmt::format(R"({{"class": "IOUSBHostDevice", "props": {{"locationID": 1, "idVendor": 2, "idProduct": 3}},
            "children": [{}]}})",
                           inner);
    };
    auto reachable = testing::load_text(chain(31));
    // Small numbers are padded to 8 and 4 hex digits, so ids keep a fixed width.
    EXPECT_EQ(usb_instance_of(iokit::IoObject(reachable->find("start"))), "IOUSB:00000001:0002:0003");
    auto far = testing::load_text(chain(32));
    EXPECT_EQ(usb_instance_of(iokit::IoObject(far->find("start"))), std::nullopt);
    // Here the walk ends at the top of the tree, long before the limit of 32.
    auto none = testing::load_text(R"({"children": [{"class": "IOMedia", "name": "start"}]})");
    EXPECT_EQ(usb_instance_of(iokit::IoObject(none->find("start"))), std::nullopt);
}

}  // namespace correlate_test_cases
}  // namespace
}  // namespace kalvera_macos::correlate
