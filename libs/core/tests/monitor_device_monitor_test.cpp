/*
 * Runs a device monitor one scan at a time against a scripted enumerator and checks what a scan
 * leaves behind. A successful scan compares the new bus with the last one, numbers the snapshot
 * and the events, updates the store and broadcasts to subscribers. A failed scan must change none
 * of that. The calling test sets the bus before each scan and hands in the time, so the results do
 * not depend on real hardware or a clock.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kalvera_core/monitor/device_monitor.hpp"
#include "kalvera_i18n/language.hpp"
#include "monitor_test_support.hpp"

namespace {
namespace monitor_device_monitor_test_cases {

using namespace monitor_test;
namespace ev = kalvera_platform::events;
namespace mon = kalvera_core::monitor;
using kalvera_core::snapshot_store::SnapshotStore;
using K = ev::DeviceEventKind;

constexpr std::int64_t kT0 = 1'700'000'000'000;

// Starts with three devices on one controller: a stick on port 1, a hub on port 2 and a keyboard
// behind that hub. The test shares the enumerator and the store with the monitor, so it can swap
// the bus between scans and look into the store afterwards.
struct Rig {
    Rig() {
        Bus bus;
        bus.controller("C1").put(key("C1", {1}), serial_device("stick"));
        bus.hub(key("C1", {2}), "hub").put(key("C1", {2, 1}), port_bound_device("kbd"));
        enumerator->set_bus(bus.snapshot());
    }
    std::shared_ptr<ScriptedEnumerator> enumerator = std::make_shared<ScriptedEnumerator>();
    std::shared_ptr<SnapshotStore> store = std::make_shared<SnapshotStore>(topo::BusSnapshot{});
    // Has to stay below the other two members: members are initialised in the order of
    // declaration, and this one takes both pointers.
    mon::DeviceMonitor monitor{enumerator, store, product_name};
};

TEST(DeviceMonitor, FirstScanNumbersStoresAndBroadcastsEveryEvent) {
    Rig rig;
    // Subscribed before the scan, because a receiver gets only what is broadcast after it joined.
    auto receiver = rig.monitor.events()->subscribe();
    std::vector<std::string> spans;
    rig.monitor.set_span_observer([&](std::string_view name, std::chrono::nanoseconds) { spans.emplace_back(name); });

    const auto events = rig.monitor.scan_once(kT0);
    ASSERT_TRUE(events.has_value());
    std::vector<K> kinds;
    for (const auto& e : *events) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<K>{K::ControllerChanged, K::DeviceConnected, K::HubConnected, K::DeviceConnected}));
    EXPECT_EQ(events->front().id, 1U);

    // The enumerator's own number is replaced; its time stays.
    const topo::BusSnapshot stored = rig.store->current();
    EXPECT_EQ(stored.seq, 1U);
    EXPECT_EQ(stored.taken_at_ms, 42);
    EXPECT_EQ(stored.devices().size(), 3U);

    for (const auto& expected : *events) {
        auto got = receiver.try_recv();
        ASSERT_TRUE(got.value.has_value());
        EXPECT_EQ(*got.value, expected);
    }
    EXPECT_FALSE(receiver.try_recv().value.has_value());

    // One span for each of the four broadcast events, then the span of the whole scan, which
    // closes last.
    EXPECT_EQ(spans, (std::vector<std::string>{"event.to_ui", "event.to_ui", "event.to_ui", "event.to_ui",
                                               "scan.full_snapshot"}));

    // The next scan continues the numbering of snapshots and events.
    Bus changed;
    changed.controller("C1").put(key("C1", {3}), serial_device("stick"));
    rig.enumerator->set_bus(changed.snapshot());
    const auto next = rig.monitor.scan_once(kT0 + 1000);
    ASSERT_TRUE(next.has_value());
    ASSERT_EQ(next->size(), 4U);  // stick moved (disconnected, reconnected), hub and keyboard gone
    // The first scan used up the ids 1 to 4.
    EXPECT_EQ(next->front().id, 5U);
    EXPECT_EQ(next->back().kind, K::DeviceReconnected);
    EXPECT_EQ(rig.store->current_seq(), 2U);
}

TEST(DeviceMonitor, FailedScanLeavesEverythingAsItWas) {
    Rig rig;
    ASSERT_TRUE(rig.monitor.scan_once(kT0).has_value());
    const topo::BusSnapshot before = rig.store->current();
    const auto counter = rig.monitor.differ_state().next_event_id;
    auto receiver = rig.monitor.events()->subscribe();
    std::vector<std::string> spans;
    rig.monitor.set_span_observer([&](std::string_view name, std::chrono::nanoseconds) { spans.emplace_back(name); });

    // A bus without devices would report all three as removed if the failed scan let it through,
    // so the checks below can tell the difference.
    Bus empty;
    empty.controller("C1");
    rig.enumerator->set_bus(empty.snapshot());
    rig.enumerator->fail_next(1);

    const auto failed = rig.monitor.scan_once(kT0 + 100);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(kalvera_i18n::UiLanguage::English), "Timeout during 'snapshot' after 5000 ms");
    EXPECT_EQ(rig.store->current(), before);
    EXPECT_EQ(rig.monitor.differ_state().next_event_id, counter);
    EXPECT_TRUE(rig.monitor.differ_state().removals.empty());
    // The receiver joined after the successful scan, so anything pending could only come from the
    // failed one.
    EXPECT_EQ(receiver.pending(), 0U);
    // The duration of a scan is reported even when it fails; without events there are no spans for
    // broadcasting.
    EXPECT_EQ(spans, std::vector<std::string>{"scan.full_snapshot"});
}

TEST(DeviceMonitor, SlowReceiverLearnsHowManyEventsItMissed) {
    Rig rig;
    auto receiver = rig.monitor.events()->subscribe();
    // 600 devices on one scan: 1 controller event + 600 connects.
    Bus bus;
    for (int c = 0; c < 10; ++c) {
        const std::string id = "C" + std::to_string(c);
        bus.controller(id, 60);
        for (std::uint8_t p = 1; p <= 60; ++p) {
            bus.put(key(id, {p}), serial_device(id + "-" + std::to_string(p)));
        }
    }
    rig.enumerator->set_bus(bus.snapshot());
    const auto events = rig.monitor.scan_once(kT0);
    ASSERT_TRUE(events.has_value());
    // Ten controller events and 10 * 60 connects.
    ASSERT_EQ(events->size(), 610U);
    const auto first = receiver.try_recv();
    // The channel keeps the newest kEventCapacity events. One call returns both the number lost
    // and the oldest event still held, whose id is therefore one more than that number: with a
    // capacity of 500, say, 110 would be missed and the first id would be 111.
    EXPECT_EQ(first.missed, 610U - mon::kEventCapacity);
    ASSERT_TRUE(first.value.has_value());
    EXPECT_EQ(first.value->id, 610U - mon::kEventCapacity + 1);
}

}  // namespace monitor_device_monitor_test_cases
}  // namespace
