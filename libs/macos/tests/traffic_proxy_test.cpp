/*
 * Checks which samples the traffic collector yields when registry, link counters and media streams
 * come from fixtures. A poll maps the disks and interfaces of USB devices, reads their absolute
 * counters and turns the difference to the previous poll into bytes per second. The counter tests
 * therefore poll once for a baseline, change a counter and poll again. The time of a poll is an
 * argument, so the elapsed time is chosen by the test and the rates come out exact. Media streams
 * need no baseline and give nominal rates at once.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kalvera_core/traffic/aggregate.hpp"
#include "kalvera_macos/iokit.hpp"
#include "kalvera_macos/media/fixture_media.hpp"
#include "kalvera_macos/traffic/fixture_link_counters.hpp"
#include "kalvera_macos/traffic/traffic_proxy.hpp"
#include "test_support.hpp"

namespace {
namespace traffic_proxy_test_cases {

using namespace kalvera_macos::traffic_proxy;
using kalvera_core::traffic::aggregate::TrafficAggregator;
using kalvera_macos::link_counters::FixtureLinkCounters;
using kalvera_macos::link_counters::SystemLinkCounters;
using kalvera_macos::media_model::MediaStream;
using kalvera_macos::media_system::MediaFixture;
using kalvera_macos::registry::CfDictionary;
using kalvera_macos::registry::CfValue;
using kalvera_macos::testing::fixture_path;
using kalvera_macos::testing::load_fixture;
using kalvera_macos::testing::read_text;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::types::traffic::ActivityLevel;
namespace dev = kalvera_platform::types::device;

// In milliseconds, like the offsets the tests add to it.
constexpr std::int64_t T0 = 1'700'000'000'000;
// Stable ids, which the samples carry as their device. The registry side knows devices by instance
// id, and the directory built below joins the two.
constexpr const char* kDiskId = "d15c000000000001";
constexpr const char* kLanId = "1a10000000000002";
constexpr const char* kAudioId = "a0d1000000000003";
constexpr const char* kCameraId = "ca00000000000004";

// Without the disk the collector still finds its drivers in the registry but has no device to
// attribute their traffic to.
DeviceDirectory directory(bool with_disk = true) {
    auto device = [](std::string stable, std::string instance, dev::DeviceCategory category, dev::Speed speed) {
        dev::UsbDevice d;
        d.stable_id = std::move(stable);
        d.instance_id = std::move(instance);
        d.category = category;
        d.speed = speed;
        return d;
    };
    DeviceDirectory dir;
    // Instance ids as the bus model writes them; the lookup ignores their case.
    if (with_disk)
        dir.insert(
            device(kDiskId, "IOUSB:01100000:0781:5581", dev::DeviceCategory::Storage, dev::Speed::SuperSpeedGen1));
    // Written with 0BDA, while the collector reports 0bda for the same adapter: a lookup that
    // minded the case would lose the network samples.
    dir.insert(device(kLanId, "IOUSB:01200000:0BDA:8156", dev::DeviceCategory::Network, dev::Speed::SuperSpeedGen1));
    dir.insert(device(kAudioId, "IOUSB:01300000:0d8c:0014", dev::DeviceCategory::Audio, dev::Speed::FullSpeed));
    dir.insert(device(kCameraId, "IOUSB:01400000:046d:082d", dev::DeviceCategory::Camera, dev::Speed::HighSpeed));
    return dir;
}

// The collector is declared last because it is built from the registry and the link counters, and
// members are initialised in the order of their declaration. The registry is null if the fixture
// did not load, so a test asserts on it first.
struct Rig {
    std::shared_ptr<kalvera_macos::registry::FixtureRegistry> registry = load_fixture("traffic_sources.json");
    std::shared_ptr<FixtureLinkCounters> links = std::make_shared<FixtureLinkCounters>();
    MacProxyCollector collector;

    explicit Rig(const MediaFixture& media = {})
        : collector(registry, links, kalvera_macos::media_system::fixture_media_backend(media)) {}

    // Replaces the statistics of the disk driver at `path`.
    void set_disk(std::string_view path, std::int64_t read, std::int64_t written) {
        // Compares the whole path, since the drivers of the two units share their last component
        // and differ only in the lun part.
        const auto entry = registry->find_if([&](const kalvera_macos::registry::Entry& e) {
            kalvera_macos::registry::PathBuffer buffer{};
            return e.get_path(buffer) && std::string_view(buffer.data()) == path;
        });
        // A fatal assertion leaves just this helper; the test that called it goes on with the old
        // statistics.
        ASSERT_NE(entry, nullptr) << path;
        // The table is copied, changed and set again, so the driver's other properties survive.
        // The statistics dictionary itself is replaced whole, with absolute counter values and not
        // increments.
        auto table = *entry->properties();
        CfDictionary statistics;
        statistics.entries.emplace_back(CfValue::string("Bytes (Read)"), CfValue::integer(read));
        statistics.entries.emplace_back(CfValue::string("Bytes (Write)"), CfValue::integer(written));
        table.insert_or_assign("Statistics", CfValue(CfValue::Storage(statistics)));
        registry->set_properties(entry, table);
    }
};

// Two logical units of one USB device: they are read and sampled separately but carry the same
// device id.
constexpr std::string_view kLun0 = "IOService:/usb-drd0/port1/Extreme SSD@01100000/lun0/IOBlockStorageDriver";
constexpr std::string_view kLun1 = "IOService:/usb-drd0/port1/Extreme SSD@01100000/lun1/IOBlockStorageDriver";

TEST(TrafficProxy, MapsOnlyTheDisksAndInterfacesOfUsbDevices) {
    Rig rig;
    ASSERT_TRUE(rig.registry);
    (void)rig.collector.poll(T0, directory());
    // The third disk has no statistics, so it is mapped here yet adds no sample in the tests
    // below.
    ASSERT_EQ(rig.collector.disks().size(), 3u);
    EXPECT_EQ(rig.collector.disks()[0].path, kLun0);
    for (const auto& disk : rig.collector.disks()) EXPECT_EQ(disk.instance_id, "IOUSB:01100000:0781:5581");
    ASSERT_EQ(rig.collector.interfaces().size(), 1u);
    EXPECT_EQ(rig.collector.interfaces()[0].bsd_name, "en7");
    EXPECT_EQ(rig.collector.interfaces()[0].instance_id, "IOUSB:01200000:0bda:8156");
    EXPECT_EQ(rig.collector.mapping_time_ms(), T0);
}

TEST(TrafficProxy, CounterRatesFromTheSecondPollOn) {
    Rig rig;
    ASSERT_TRUE(rig.registry);
    rig.links->set("en7", 10'000, 2'000);
    // An interface that belongs to no USB device; its counters must not turn up among the samples.
    rig.links->set("en0", 5, 5);
    EXPECT_TRUE(rig.collector.poll(T0, directory()).empty());

    // The fixture starts this disk at 1'000'000 read and 500'000 written. The steps of 4'000'000
    // and 1'000 bytes over 2 s give the 2'000'000 and 500 bytes per second expected below.
    rig.set_disk(kLun0, 1'000'000 + 4'000'000, 500'000 + 1'000);  // +4 MB read, +1 kB written in 2 s
    // From 2'000 to 4'000 bytes in 2 s: 1'000 per second.
    rig.set_disk(kLun1, 2'000 + 2'000, 0);
    rig.links->set("en7", 10'000 + 300, 2'000 + 100);
    const auto samples = rig.collector.poll(T0 + 2'000, directory());
    // Disks come first in the order of the mapping, then the interface. The LAN steps of 300 and
    // 100 bytes over 2 s become 150 and 50.
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0], (ProxySample{kDiskId, T0 + 2'000, 2'000'000, 500, DataQuality::Measured,
                                       DataSource::IoBlockStorageStatistics, false, ActivityLevel::Unknown,
                                       dev::Speed::SuperSpeedGen1}));
    EXPECT_EQ(samples[1].device, kDiskId);
    EXPECT_EQ(samples[1].rx, 1'000u);
    EXPECT_EQ(samples[2],
              (ProxySample{kLanId, T0 + 2'000, 150, 50, DataQuality::Measured, DataSource::BsdInterfaceCounters, false,
                           ActivityLevel::Unknown, dev::Speed::SuperSpeedGen1}));

    // The aggregator adds the two disks of one device in one window.
    TrafficAggregator agg;
    (void)agg.ingest_all(samples, T0 + 3'000);
    // 2'000'000 from the first disk plus 1'000 from the second. Had one sample replaced the other,
    // only one of the two numbers would remain.
    EXPECT_EQ(agg.latest(kDiskId)->rx_bytes, 2'001'000u);
}

TEST(TrafficProxy, NoSampleWithoutAUsableBaseline) {
    Rig rig;
    ASSERT_TRUE(rig.registry);
    (void)rig.collector.poll(T0, directory());
    // Same millisecond, then a clock that went back: no counter samples.
    rig.set_disk(kLun1, 3'000, 0);
    // No time has passed since the baseline, so there is nothing to divide the 1'000 new bytes by.
    EXPECT_TRUE(rig.collector.poll(T0, directory()).empty());
    rig.set_disk(kLun1, 4'000, 0);
    EXPECT_TRUE(rig.collector.poll(T0 - 1'000, directory()).empty());
    // A counter that went down gives nothing; the next poll measures from it.
    rig.set_disk(kLun1, 100, 0);
    auto samples = rig.collector.poll(T0 + 1'000, directory());
    EXPECT_EQ(samples.size(), 1u);  // only the unchanged other disk
    // A counter that stands still gives a sample of rate 0, which is not the same as the missing
    // sample of a counter that fell.
    EXPECT_EQ(samples[0].rx, 0u);
    rig.set_disk(kLun1, 600, 0);
    samples = rig.collector.poll(T0 + 2'000, directory());
    ASSERT_EQ(samples.size(), 2u);
    // From 100 to 600 in one second. Measured from the 4'000 before the fall, the counter would
    // still look lower and give no sample.
    EXPECT_EQ(samples[1].rx, 500u);
}

TEST(TrafficProxy, DeviceMissingFromTheDirectoryStillMovesTheBaseline) {
    Rig rig;
    ASSERT_TRUE(rig.registry);
    (void)rig.collector.poll(T0, directory(false));
    // One million bytes above the 2'000 of the fixture, read while the directory does not know the
    // disk.
    rig.set_disk(kLun1, 1'002'000, 0);
    EXPECT_TRUE(rig.collector.poll(T0 + 1'000, directory(false)).empty());
    rig.set_disk(kLun1, 1'003'000, 0);
    const auto samples = rig.collector.poll(T0 + 2'000, directory(true));
    ASSERT_EQ(samples.size(), 2u);
    // From 1'002'000 to 1'003'000 in one second. With the baseline left at the first poll it would
    // be 1'001'000 bytes over 2 s, a false rate of 500'500.
    EXPECT_EQ(samples[1].rx, 1'000u);  // not the million of the poll it missed
}

TEST(TrafficProxy, MappingIsRefreshedAfterThirtySecondsOrWhenInvalidated) {
    Rig rig;
    ASSERT_TRUE(rig.registry);
    (void)rig.collector.poll(T0, directory());
    // The adapter leaves the registry, but the collector goes on with its stored mapping until
    // that is refreshed.
    ASSERT_TRUE(rig.registry->remove_subtree(rig.registry->find("USB 10/100/1G/2.5G LAN")));
    (void)rig.collector.poll(T0 + 29'999, directory());
    EXPECT_EQ(rig.collector.interfaces().size(), 1u);
    (void)rig.collector.poll(T0 + 30'000, directory());
    // The limit is inclusive: at 29'999 ms the old mapping still holds, at exactly 30'000 ms the
    // registry is searched again.
    EXPECT_TRUE(rig.collector.interfaces().empty());

    rig.registry->fail_matching("IOBlockStorageDriver", kalvera_macos::registry::kReturnError);
    // The mapping is just one second old at the next poll, so without this call the failing lookup
    // would not be reached.
    rig.collector.invalidate_mapping();
    (void)rig.collector.poll(T0 + 31'000, directory());
    EXPECT_TRUE(rig.collector.disks().empty());
    // A failed lookup counts as a refresh: the disks found earlier are dropped and the mapping
    // time moves on.
    EXPECT_EQ(rig.collector.mapping_time_ms(), T0 + 31'000);
}

// A 32-bit reading is widened to a 64-bit total by its step modulo 2^32. A step of up to half the
// range counts as traffic; a larger one, or a changed registry entry, is a reset that adds
// nothing.
TEST(TrafficProxy, InterfaceCountersWrapButDoNotInventTraffic) {
    // The raw reading, the id of the registry entry behind the interface, and the total expected
    // after the step. The first step of a case just sets the starting state, so its total is not
    // compared.
    struct Step {
        std::uint32_t rx;
        std::uint64_t entry;
        std::uint64_t total;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    // Wrap: 296 bytes up to 2^32 plus 200 after it make 496. Fall back: from 1'000'000 to 500 is
    // 4'293'967'796 modulo 2^32, more than half the range, hence a reset. From 3'900'000'000 to
    // 100 is 394'967'396, which would pass for a wrap; there the entry changing from 1 to 2 is the
    // sole sign of a new interface. After a reset the total keeps its value and does not return to
    // 0.
    const std::vector<Case> cases = {
        {"wrap keeps counting", {{4'294'967'000, 1, 0}, {200, 1, 496}, {1'200, 1, 1'496}}},
        {"half the range is still a step", {{0, 1, 0}, {0x8000'0000U, 1, 0x8000'0000ULL}}},
        {"a fall back is a reset", {{1'000'000, 1, 0}, {500, 1, 0}, {800, 1, 300}}},
        {"a fall back of more than half the range on a re-created interface",
         {{3'900'000'000U, 1, 0}, {100, 2, 0}, {400, 2, 300}}},
        {"a re-created interface starts from its new reading", {{1'000, 1, 0}, {3'000, 1, 2'000}, {50, 7, 2'000}}},
    };
    for (const auto& c : cases) {
        // The total starts at 0 and the first reading is the point to measure from, so bytes
        // counted before it are not taken for traffic.
        WidenedInterface w{0, 0, c.steps[0].rx, 0, c.steps[0].entry};
        for (std::size_t i = 1; i < c.steps.size(); ++i) {
            widen(w, c.steps[i].rx, 0, c.steps[i].entry);
            EXPECT_EQ(w.rx_total, c.steps[i].total) << c.name << " step " << i;
            // The raw reading is taken over on a reset too; otherwise the next step would be
            // measured from a counter that no longer exists.
            EXPECT_EQ(w.last_rx, c.steps[i].rx);
        }
    }
}

// The samples of the network interface among those of a poll.
std::vector<ProxySample> interface_samples(const std::vector<ProxySample>& samples) {
    // The disks with statistics give samples at the same polls, so a count or an index over the
    // whole list would not single out the interface.
    std::vector<ProxySample> out;
    for (const auto& s : samples)
        if (s.source == DataSource::BsdInterfaceCounters) out.push_back(s);
    return out;
}

TEST(TrafficProxy, ReCreatedInterfaceThroughTheRegistry) {
    Rig rig;
    ASSERT_TRUE(rig.registry);
    // High enough that the later fall to 700 is 1'294'966'996 modulo 2^32, below half the range.
    // The size of the step alone would let it through as a wrap.
    rig.links->set("en7", 3'000'000'000U, 3'000'000'000U);
    (void)rig.collector.poll(T0, directory());
    rig.links->set("en7", 3'000'001'000U, 3'000'000'100U);
    auto samples = interface_samples(rig.collector.poll(T0 + 1'000, directory()));
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].rx, 1'000u);

    // The adapter is unplugged and plugged in again: a new interface entry
    // named en7 whose counters start from zero. Taken modulo 2^32 the step
    // would look like a wrap of more than a gigabyte.
    const auto lan = rig.registry->find("USB 10/100/1G/2.5G LAN");
    // Taken before the removal, because the new adapter has to be attached to the same port.
    const auto port = lan->parent();
    ASSERT_TRUE(rig.registry->remove_subtree(lan));
    // The new entry is built from the adapter's own part of the fixture, so it has the same name
    // and properties but is a different entry.
    const auto document = nlohmann::json::parse(read_text(fixture_path("traffic_sources.json")));
    const auto& entry = document["root"]["children"][0]["children"][1]["children"][0];
    // Guards the fixed indexes above against a fixture whose order has changed.
    ASSERT_EQ(entry["name"], "USB 10/100/1G/2.5G LAN");
    ASSERT_TRUE(rig.registry->add_subtree(port, entry.dump()).has_value());
    // The mapping is two seconds old and would otherwise still point to the removed entry.
    rig.collector.invalidate_mapping();
    rig.links->set("en7", 700, 40);
    samples = interface_samples(rig.collector.poll(T0 + 2'000, directory()));
    ASSERT_EQ(samples.size(), 1u);
    // The interface keeps its place among the samples: the total stays at 1'000, so the rate is 0
    // and not a gap.
    EXPECT_EQ(samples[0].rx, 0u);
    EXPECT_EQ(samples[0].tx, 0u);
    EXPECT_EQ(rig.collector.widened().at("en7").rx_total, 1'000u);
    rig.links->set("en7", 1'700, 540);
    samples = interface_samples(rig.collector.poll(T0 + 3'000, directory()));
    ASSERT_EQ(samples.size(), 1u);
    // 1'700 - 700 received and 540 - 40 sent, both measured from the first readings of the new
    // interface.
    EXPECT_EQ(samples[0].rx, 1'000u);
    EXPECT_EQ(samples[0].tx, 500u);
}

TEST(TrafficProxy, FailedInterfaceListGivesNoInterfaceReadings) {
    Rig rig;
    ASSERT_TRUE(rig.registry);
    rig.links->set("en7", 0, 0);
    (void)rig.collector.poll(T0, directory());
    // The whole interface list fails for one poll, so that poll stores no reading for en7, while
    // the disks are read as usual.
    rig.links->fail(true);
    (void)rig.collector.poll(T0 + 1'000, directory());
    rig.links->fail(false);
    rig.links->set("en7", 5'000, 0);
    // The interface's baseline was not in the last poll: it starts afresh.
    auto samples = rig.collector.poll(T0 + 2'000, directory());
    EXPECT_EQ(samples.size(), 2u);  // the two disks with statistics
    // The previous poll has stored a reading for en7 again, so its sample joins those of the two
    // disks.
    samples = rig.collector.poll(T0 + 3'000, directory());
    EXPECT_EQ(samples.size(), 3u);
}

TEST(TrafficProxy, NominalSamplesFromMediaStreamsFromTheFirstPoll) {
    auto media = kalvera_macos::media_system::read_media_fixture(read_text(fixture_path("media_sources.json")));
    ASSERT_TRUE(media.has_value());
    Rig rig(*media);
    ASSERT_TRUE(rig.registry);
    const auto samples = rig.collector.poll(T0, directory());
    // At the first poll disks and interfaces have just their baseline, so both samples come from
    // the media streams.
    ASSERT_EQ(samples.size(), 2u);
    // Audio (running): input as received, output as sent.
    EXPECT_EQ(samples[0],
              (ProxySample{kAudioId, T0, 192'000, 132'300, DataQuality::Derived, DataSource::CoreAudioNominal, true,
                           ActivityLevel::Active, dev::Speed::FullSpeed}));
    // The camera is not in use: rate 0, idle.
    EXPECT_EQ(samples[1], (ProxySample{kCameraId, T0, 0, 0, DataQuality::Derived, DataSource::CoreMediaIoNominal, true,
                                       ActivityLevel::Idle, dev::Speed::HighSpeed}));
}

TEST(TrafficProxy, NominalSumsPerDeviceInInstanceOrder) {
    // The three flags stand for video, output and running. The camera is listed first although its
    // instance id sorts after the audio device, and the last stream belongs to a device the
    // directory does not have, so it is dropped.
    const std::vector<MediaStream> streams = {
        {"IOUSB:01400000:046d:082d", "v", 1'000, true, false, true},
        {"IOUSB:01300000:0d8c:0014", "a", 100, false, false, false},
        {"IOUSB:01300000:0d8c:0014", "b", 50, false, true, true},
        {"IOUSB:01300000:0d8c:0014", "c", std::nullopt, false, false, true},
        {"IOUSB:7f000000:0001:0002", "unknown device", 5, false, false, true},
    };
    const auto samples = nominal_samples(streams, T0, directory());
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].device, kAudioId);
    // Stream a is stopped and stream c runs without a known rate, so neither adds to the input.
    EXPECT_EQ(samples[0].rx, 0u);  // its stream is not running
    EXPECT_EQ(samples[0].tx, 50u);
    // One running stream is enough to make the device active, even though another of its streams
    // is stopped.
    EXPECT_EQ(samples[0].activity, ActivityLevel::Active);
    EXPECT_EQ(samples[1].device, kCameraId);
    EXPECT_EQ(samples[1].rx, 1'000u);
    EXPECT_EQ(samples[1].source, DataSource::CoreMediaIoNominal);
}

// Reads the interfaces of the machine the test runs on, so it relies on nothing but the loopback,
// under its Linux name.
TEST(TrafficProxy, LiveInterfaceListHasTheLoopback) {
    SystemLinkCounters live;
    const auto counters = live.read();
    ASSERT_TRUE(counters.has_value());
    EXPECT_TRUE(counters->contains("lo"));
}

}  // namespace traffic_proxy_test_cases
}  // namespace
