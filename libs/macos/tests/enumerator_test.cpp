// The device enumerator over the fixture registry: whole snapshots against
// golden files, scan numbering, hub rescans, descriptor reads by instance id.

#include "kalvera_macos/enumerator/mac_device_enumerator.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_platform/logging/repeat_fold.hpp"
#include "kalvera_testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "kalvera_platform/json/write.hpp"
#include "test_support.hpp"

namespace kalvera_macos::enumerator {
namespace {
namespace enumerator_test_cases {

using kalvera_platform::error::PlatformError;
using kalvera_platform::traits::HubRef;
using kalvera_platform::types::identity::DeviceRef;
using kalvera_platform::types::identity::PortKey;

constexpr std::int64_t kNow = 1'717'171'717'171;

// Registry, clock and enumerator for one test. The clock stands still at kNow, so the time in a
// snapshot is the same on each run and can be part of a golden file.
struct Bus {
    std::shared_ptr<registry::FixtureRegistry> registry;
    kalvera_platform::ManualClock clock{kNow};
    // Declared last because its construction uses the two members above. It has to read the
    // registry member, as the constructor parameter has already been moved from.
    std::unique_ptr<MacDeviceEnumerator> enumerator;

    explicit Bus(std::shared_ptr<registry::FixtureRegistry> reg, usb_device::ReadLimits limits = {})
        : registry(std::move(reg)),
          enumerator(std::make_unique<MacDeviceEnumerator>(fixture_backend(registry), clock, limits)) {}
};

// Compares with the golden file; KALVERA_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string& text, const std::string& name) {
    const auto path = testing::data_dir() / "golden" / name;
    // Only a value that starts with '1' rewrites the file. In that mode nothing is compared, so
    // the test passes whatever the snapshot holds, and the new file has to be read through by
    // hand.
    if (const char* update = std::getenv("KALVERA_UPDATE_GOLDEN"); update && *update == '1') {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text << '\n';
        return;
    }
    // The newline matches the one added when the file is written; json text and file would
    // otherwise differ in their last byte.
    EXPECT_EQ(text + '\n', testing::read_text(path)) << "golden file " << name;
}

class GoldenSnapshot : public ::testing::TestWithParam<const char*> {};

// One name selects both files: "dock" loads dock.json and is compared with dock.snapshot.json.
// Both have to exist for a name added to the list below.
TEST_P(GoldenSnapshot, MatchesTheGoldenFile) {
    const std::string name = GetParam();
    Bus bus(testing::load_fixture(name + ".json"));
    auto snapshot = bus.enumerator->snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    expect_golden(kalvera_platform::json::to_pretty(*snapshot), name + ".snapshot.json");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenSnapshot, ::testing::Values("laptop", "dock", "empty"));

TEST(Scans, NumberedFromOneAndLogged) {
    // The three scans' records may be alike (the same time taken): a minute
    // passes between records, so that each is written.
    const kalvera_testing::EveryRecordWritten every_record_written;
    testing::LogCapture log;
    Bus bus(testing::load_fixture("dock.json"));
    EXPECT_EQ(bus.enumerator->snapshot()->seq, 1u);
    // The hub is found by its instance id. The port key here is arbitrary and does not keep the
    // rescan from succeeding.
    auto rescan = bus.enumerator->rescan_hub(HubRef{"IOUSB:01200000:2109:0817", PortKey{"x", {2}}});
    ASSERT_TRUE(rescan);
    EXPECT_EQ(rescan->seq, 2u);
    const auto second = bus.enumerator->snapshot();
    EXPECT_EQ(second->seq, 3u);
    EXPECT_EQ(second->taken_at_ms, kNow);
    // A hub rescan captures the whole bus and takes a number like a snapshot, so two snapshots and
    // one rescan leave three records. The rescan adds one span record of its own.
    const auto scans = log.entries_with("Bus-Scan abgeschlossen");
    ASSERT_EQ(scans.size(), 3u);
    // Only the beginning is compared, because the elapsed time differs from run to run.
    EXPECT_TRUE(scans[0].text.starts_with("Bus-Scan abgeschlossen controllers=1 devices=5 elapsed_ms="));
    const auto spans = log.entries_with("scan.partial_rescan elapsed_ms=");
    ASSERT_EQ(spans.size(), 1u);
    for (const auto& record : {scans[0], scans[1], scans[2], spans[0]}) {
        EXPECT_EQ(record.target, "kalvera_macos::enumerator") << record.text;
        EXPECT_EQ(record.level, spdlog::level::info) << record.text;
    }
}

TEST(Scans, EmptyBusAndFailedMatching) {
    // The device has no controller above it, so it appears nowhere. An empty bus is a successful
    // scan, not an error.
    Bus bus(testing::load_text(R"({"children": [{"class": "IOUSBHostDevice"}]})"));
    auto first = bus.enumerator->snapshot();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->controllers.empty());
    EXPECT_EQ(kalvera_platform::json::to_compact(*first), R"({"seq":1,"takenAtMs":1717171717171,"controllers":[]})");
    bus.registry->fail_matching_description("AppleUSBHostController");
    // 0xFFFFFFFF is -1 as an unsigned 32-bit number; the error names the call that failed.
    EXPECT_EQ(bus.enumerator->snapshot().error(), (PlatformError{PlatformError::Os{0xFFFFFFFFu, "IOServiceMatching"}}));
    bus.registry->clear_failures();
    EXPECT_EQ(bus.enumerator->snapshot()->seq, 2u);  // a failed capture does not count
}

TEST(Scans, ConcurrentScansGetDistinctNumbers) {
    Bus bus(testing::load_fixture("laptop.json"));
    std::vector<std::uint64_t> seqs(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of a vector that is not resized, so no lock is
    // needed. The results are read after all threads have been joined.
    for (std::size_t i = 0; i < seqs.size(); ++i)
        threads.emplace_back([&, i] { seqs[i] = bus.enumerator->snapshot()->seq; });
    for (auto& t : threads) t.join();
    std::sort(seqs.begin(), seqs.end());
    // Which thread gets which number is open, so the numbers are sorted first. They must then be
    // exactly 1 to 8, which rules out both duplicates and gaps.
    for (std::size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i + 1);
}

TEST(RescanHub, AnswersACopyOfTheFirstMatchingHub) {
    Bus bus(testing::load_fixture("dock.json"));
    const HubRef ref{"IOUSB:01100000:2109:2817", PortKey{"c", {1}}};
    auto rescan = bus.enumerator->rescan_hub(ref);
    ASSERT_TRUE(rescan);
    EXPECT_EQ(rescan->hub_ref, ref);
    EXPECT_EQ(rescan->taken_at_ms, kNow);
    const auto snapshot = bus.enumerator->snapshot();
    // The rescan and the snapshot are separate scans of an unchanged registry, so the hub must
    // compare equal, with its ports and their devices.
    EXPECT_EQ(rescan->hub, *snapshot->hubs()[1]);
    ASSERT_TRUE(rescan->hub.ports[2].device);
    EXPECT_EQ(rescan->hub.ports[2].device->product, "USB Audio Device");

    const PlatformError gone{PlatformError::DeviceDisappeared{"rescan_hub"}};
    // No hub has this id. The next line shows that ids are compared letter by letter: "ROOTHUB"
    // does not find "roothub".
    EXPECT_EQ(bus.enumerator->rescan_hub(HubRef{"IOUSB:02000000:roothub", {}}).error(), gone);
    EXPECT_EQ(bus.enumerator->rescan_hub(HubRef{"IOUSB:01000000:ROOTHUB", {}}).error(), gone) << "letter case";
    // An empty port key is enough, since the instance id alone decides.
    EXPECT_TRUE(bus.enumerator->rescan_hub(HubRef{"IOUSB:01000000:roothub", {}}));
}

TEST(ReadDescriptors, ByInstanceId) {
    testing::LogCapture log;
    Bus bus(testing::load_fixture("laptop.json"));
    // The instance id leads to the device, while the port key supplies the port_chain=[6] of the
    // log record checked below.
    const DeviceRef stick{"id", PortKey{"c", {6}}, "IOUSB:14600000:0781:5581"};
    auto raw = bus.enumerator->read_descriptors(stick);
    ASSERT_TRUE(raw) << raw.error().message();
    // 18 bytes is the fixed length of a USB device descriptor.
    EXPECT_EQ(raw->device.size(), 18u);
    EXPECT_EQ(raw->configurations.size(), 1u);
    EXPECT_TRUE(raw->bos);
    EXPECT_EQ(raw->language_ids, std::vector<std::uint16_t>{0x0409});
    ASSERT_EQ(raw->strings.size(), 4u);
    EXPECT_EQ(raw->strings[3].index, 3);
    EXPECT_EQ(raw->strings[3].language_id, 0x0409);
    EXPECT_TRUE(raw->notes.empty());
    const auto records = log.entries_with("Deskriptoren gelesen");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "kalvera_macos::enumerator");
    EXPECT_EQ(records[0].level, spdlog::level::info);
    EXPECT_TRUE(records[0].text.starts_with(
        "Deskriptoren gelesen port_chain=[6] configurations=1 bos=true strings=4 notes=0 elapsed_ms="))
        << records[0].text;
}

TEST(ReadDescriptors, Failures) {
    Bus bus(testing::load_fixture("laptop.json"));
    bus.registry->fail_matching("IOUSBHostDevice", registry::kReturnError);
    // Without an instance id nothing is touched (the failing lookup is not reached).
    EXPECT_EQ(bus.enumerator->read_descriptors(DeviceRef{"id", {}, std::nullopt}).error(),
              (PlatformError{PlatformError::DeviceDisappeared{"read_descriptors"}}));
    // With an id the lookup is reached, and its status comes back unchanged together with the name
    // of the call.
    EXPECT_EQ(bus.enumerator->read_descriptors(DeviceRef{"id", {}, "IOUSB:14600000:0781:5581"}).error(),
              (PlatformError{PlatformError::Os{0xe00002bcu, "IOServiceGetMatchingServices"}}));
    bus.registry->clear_failures();

    // An id of another form is a Backend error with a sentence, which keeps it apart from a device
    // that has been unplugged.
    EXPECT_EQ(bus.enumerator->read_descriptors(DeviceRef{"id", {}, "USB\\VID_0781"}).error(),
              (PlatformError{
                  PlatformError::Backend{"read_descriptors", "keine Gerätekennung dieses Backends: USB\\VID_0781"}}));
    {
        // The block limits the English language to this one check. A root hub's id is valid for
        // rescan_hub but does not name a device, so it is rejected as an argument.
        testing::LanguageScope en(kalvera_i18n::UiLanguage::English);
        auto e = bus.enumerator->find_device_service("IOUSB:14000000:roothub");
        EXPECT_EQ(std::get<error::MacError::InvalidArgument>(e.error().value).message,
                  "not a device ID of this backend: IOUSB:14000000:roothub");
    }
    // Location and vendor match the stick and only the product differs, 5582 instead of 5581.
    // Another device plugged into the same port must not be taken for the one asked for.
    EXPECT_EQ(bus.enumerator->read_descriptors(DeviceRef{"id", {}, "IOUSB:14600000:0781:5582"}).error(),
              (PlatformError{PlatformError::DeviceDisappeared{"read_descriptors"}}));
    // Removed from the registry.
    ASSERT_TRUE(bus.registry->remove_subtree(bus.registry->find("SanDisk 3.2Gen1")));
    // The lookup goes to the registry as it is now, so the same id stops working once the device
    // is removed. The error names read_descriptors even when the lookup is called directly.
    EXPECT_EQ(bus.enumerator->find_device_service("IOUSB:14600000:0781:5581").error(),
              error::MacError::device_disappeared("read_descriptors"));
}

TEST(ReadDescriptors, DeviceWithDataVendorIdIsNotFound) {
    // Everything else fits the id: 1048576 is 0x00100000 and 21889 is 0x5581. The bytes 81 07
    // would even give 0x0781 in little-endian order, but a vendor id stored as data is not read as
    // a number, so the device does not match.
    Bus bus(testing::load_text(R"({"children": [{"class": "IOUSBHostDevice", "name": "d",
        "props": {"locationID": 1048576, "idVendor": {"data": "8107"}, "idProduct": 21889}}]})"));
    EXPECT_EQ(bus.enumerator->find_device_service("IOUSB:00100000:0781:5581").error(),
              error::MacError::device_disappeared("read_descriptors"));
}

}  // namespace enumerator_test_cases
}  // namespace
}  // namespace kalvera_macos::enumerator
