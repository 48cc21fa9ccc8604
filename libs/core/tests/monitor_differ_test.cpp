/*
 * Turns pairs of bus snapshots into device events and checks the kind, order, numbering and
 * details of those events. The tests build a before and an after Bus, mostly from desk() with a
 * few changes, pass both through diff() and compare the result with literal lists. DifferState is
 * the only thing that outlives a diff: it holds the event counter and the remembered removals. A
 * test that follows a device over several scans must therefore pass the same state each time, with
 * timestamps that do not run backwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kalvera_core/differ.hpp"
#include "monitor_test_support.hpp"

namespace {
namespace monitor_differ_test_cases {

using namespace monitor_test;
namespace ev = kalvera_platform::events;
using kalvera_core::differ::DifferState;
using K = ev::DeviceEventKind;

// Base time in milliseconds. Tests add their gaps to it, so only the differences between two diffs
// decide whether a removal is still fresh.
constexpr std::int64_t kT0 = 1'700'000'000'000;

// Takes the snapshots of both buses and hands the state through by reference. The call changes the
// state: it advances the counter and adds, uses up or forgets removals.
std::vector<ev::DeviceEvent> diff(const Bus& before, const Bus& after, std::int64_t at, DifferState& state) {
    return kalvera_core::differ::diff_snapshots(before.snapshot(), after.snapshot(), at, state, product_name);
}

// Keeps the order of the events, so one comparison checks count, kinds and order together. Tests
// that index into the list afterwards assert on this first.
std::vector<K> kinds(const std::vector<ev::DeviceEvent>& events) {
    std::vector<K> out;
    out.reserve(events.size());
    for (const auto& e : events) out.push_back(e.kind);
    return out;
}

// The devices' names in event order (displayName).
std::vector<std::string> names(const std::vector<ev::DeviceEvent>& events) {
    std::vector<std::string> out;
    out.reserve(events.size());
    for (const auto& e : events) out.push_back(e.display_name);
    return out;
}

// Two controllers; a hub on C1 port 2 with a keyboard below it, a stick on C1
// port 1 and a mouse on C2 port 3.
Bus desk() {
    // Returns a new Bus on each call, so a test can change its copy without touching the other
    // side of the diff. The walk order that the expectations rely on is C1 port 1, C1 port 2, C1
    // port 2.3, C2 port 3.
    Bus bus;
    bus.controller("C1", 4, "Controller eins").controller("C2", 4, "Controller zwei");
    bus.put(key("C1", {1}), serial_device("stick"));
    bus.hub(key("C1", {2}), "hub");
    // The keyboard and the mouse have an identity tied to their port, unlike the stick. This
    // decides later whether a return counts as a reconnect.
    bus.put(key("C1", {2, 3}), port_bound_device("kbd"));
    bus.put(key("C2", {3}), port_bound_device("mouse"));
    return bus;
}

TEST(Differ, FirstDiffReportsControllersThenEveryDeviceInWalkOrder) {
    DifferState state;
    // An empty bus as the before side makes everything an arrival: two controllers first, then the
    // four devices, with the hub ahead of the keyboard below it.
    const auto events = diff(Bus{}, desk(), kT0, state);

    EXPECT_EQ(kinds(events), (std::vector<K>{K::ControllerChanged, K::ControllerChanged, K::DeviceConnected,
                                             K::HubConnected, K::DeviceConnected, K::DeviceConnected}));
    EXPECT_EQ(names(events), (std::vector<std::string>{"Controller eins", "Controller zwei", "Gerät stick", "Gerät hub",
                                                       "Gerät kbd", "Gerät mouse"}));
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Ids start at 1 for a fresh state and rise by one in list order, while all events of one
        // diff share its timestamp.
        EXPECT_EQ(events[i].id, i + 1);
        EXPECT_EQ(events[i].timestamp_utc_ms, kT0);
    }
    // The counter holds the last id given out, not the one to come: after six events it is 6, and
    // the next event gets 7.
    EXPECT_EQ(state.next_event_id, events.size());

    const ev::DeviceEvent& controller = events[0];
    EXPECT_EQ(controller.detail, ev::EventDetail(ev::ControllerChangeDetail{true}));
    // The condition is true as soon as one of the three is set, so this demands that a controller
    // event carries neither device ids nor a port key.
    EXPECT_FALSE(controller.stable_id || controller.instance_id || controller.port_key);

    // Index 4 follows from the walk: two controllers, the stick and the hub come before the
    // keyboard.
    const ev::DeviceEvent& kbd = events[4];
    EXPECT_EQ(kbd.stable_id, "kbd");
    EXPECT_EQ(kbd.port_key, key("C1", {2, 3}));
    EXPECT_EQ(kbd.detail, ev::EventDetail(ev::ConnectDetail{dev::DeviceCategory::Hid, dev::Speed::FullSpeed}));
}

TEST(Differ, IdenticalSnapshotsGiveNothingAndKeepTheCounter) {
    DifferState state;
    state.next_event_id = 41;
    // The two sides are built separately, so they are equal by content only and must still give no
    // event.
    EXPECT_TRUE(diff(desk(), desk(), kT0, state).empty());
    EXPECT_EQ(state.next_event_id, 41U);
    // The next event continues the numbering.
    Bus after = desk();
    after.remove(key("C1", {1}));
    const auto events = diff(desk(), after, kT0, state);
    ASSERT_EQ(events.size(), 1U);
    // With the counter left at 41 by the empty diff, the single disconnect is number 42.
    EXPECT_EQ(events[0].id, 42U);
}

TEST(Differ, ControllerArrivalsComeFirstThenDepartures) {
    Bus before;
    before.controller("A").controller("B");
    Bus after;
    // B is on both sides and gives no event. A only departs and C only arrives, so two controller
    // events are expected.
    after.controller("B").controller("C", 4, "Neuer Controller");
    after.put(key("C", {1}), serial_device("x"));
    DifferState state;
    const auto events = diff(before, after, kT0, state);
    // The arrival of C is listed before the departure of A, and both come before the device on C.
    // Devices do the opposite: their departures precede their arrivals.
    ASSERT_EQ(kinds(events), (std::vector<K>{K::ControllerChanged, K::ControllerChanged, K::DeviceConnected}));
    EXPECT_EQ(events[0].display_name, "Neuer Controller");
    EXPECT_EQ(events[0].detail, ev::EventDetail(ev::ControllerChangeDetail{true}));
    EXPECT_EQ(events[1].detail, ev::EventDetail(ev::ControllerChangeDetail{false}));
}

TEST(Differ, UnplugIsRememberedForAReconnect) {
    Bus plugged = desk();
    Bus unplugged = desk();
    unplugged.remove(key("C1", {1}));
    DifferState state;

    const auto gone = diff(plugged, unplugged, kT0, state);
    ASSERT_EQ(kinds(gone), std::vector<K>{K::DeviceDisconnected});
    EXPECT_EQ(gone[0].stable_id, "stick");
    EXPECT_EQ(gone[0].port_key, key("C1", {1}));
    EXPECT_EQ(gone[0].detail, ev::EventDetail(ev::DisconnectDetail{std::nullopt}));
    // Removals are looked up by stable id. The stored port and time are what a later diff needs to
    // fill in the old port and the gap of a reconnect.
    ASSERT_TRUE(state.removals.contains("stick"));
    EXPECT_EQ(state.removals.at("stick").port, key("C1", {1}));
    EXPECT_EQ(state.removals.at("stick").removed_at_ms, kT0);
}

// A device with a serial-based identity comes back after `gap` ms at `port`.
struct ReplugCase {
    std::int64_t gap_ms;
    idn::PortKey port;
    K kind;
    // Compared only in the rows that expect a reconnect. In the rows that expect a plain connect
    // it is false and is not read.
    bool same_port;
};

TEST(Differ, SerialDeviceReplugWithinTenSecondsIsAReconnect) {
    // The limit is inclusive: a gap of 10,000 ms is still a reconnect and 10,001 ms is not. The
    // port has no influence on the kind, only on the same-port flag of the detail.
    const ReplugCase cases[] = {
        {4000, key("C2", {1}), K::DeviceReconnected, false},  {4000, key("C1", {1}), K::DeviceReconnected, true},
        {10'000, key("C1", {1}), K::DeviceReconnected, true}, {10'001, key("C1", {1}), K::DeviceConnected, false},
        {10'001, key("C2", {1}), K::DeviceConnected, false},
    };
    for (const auto& c : cases) {
        // Names the gap and the port in a failure message, since all rows share the assertions
        // below.
        SCOPED_TRACE(testing::Message() << c.gap_ms << " ms at " << c.port.text());
        Bus plugged = desk();
        Bus unplugged = desk();
        unplugged.remove(key("C1", {1}));
        Bus back = unplugged;
        back.put(c.port, serial_device("stick"));

        // A new state for each row, so that no removal of the previous row can turn a connect into
        // a reconnect.
        DifferState state;
        (void)diff(plugged, unplugged, kT0, state);
        // The second diff starts from the snapshot the first one ended with, as successive scans
        // do. The time offset is the whole gap the differ sees.
        const auto events = diff(unplugged, back, kT0 + c.gap_ms, state);
        ASSERT_EQ(kinds(events), std::vector<K>{c.kind});
        EXPECT_EQ(events[0].port_key, c.port);
        if (c.kind == K::DeviceReconnected) {
            // The detail lists the same-port flag, the gap, the old port and the new port. For the
            // first row this is false, 4000, C1 port 1 and C2 port 1.
            EXPECT_EQ(events[0].detail,
                      ev::EventDetail(ev::ReconnectDetail{c.same_port, c.gap_ms, key("C1", {1}), c.port}));
        } else {
            EXPECT_EQ(events[0].detail,
                      ev::EventDetail(ev::ConnectDetail{dev::DeviceCategory::Storage, dev::Speed::HighSpeed}));
        }
        // The removal is used up either way.
        EXPECT_FALSE(state.removals.contains("stick"));
    }
}

TEST(Differ, OldRemovalsAreForgottenAtTheNextDiff) {
    Bus plugged = desk();
    Bus unplugged = desk();
    unplugged.remove(key("C1", {1}));
    DifferState state;
    (void)diff(plugged, unplugged, kT0, state);
    (void)diff(unplugged, unplugged, kT0 + 10'000, state);
    // A diff without any change ages the removals too. At exactly 10,000 ms the stick is still
    // remembered, in line with the inclusive reconnect limit; one millisecond later it is dropped.
    EXPECT_TRUE(state.removals.contains("stick"));
    (void)diff(unplugged, unplugged, kT0 + 10'001, state);
    EXPECT_TRUE(state.removals.empty());
}

TEST(Differ, PortBoundDeviceIsNeverReconnected) {
    Bus plugged = desk();
    Bus unplugged = desk();
    unplugged.remove(key("C2", {3}));
    DifferState state;
    ASSERT_EQ(kinds(diff(plugged, unplugged, kT0, state)), std::vector<K>{K::DeviceDisconnected});
    // Straight back into the same port.
    EXPECT_EQ(kinds(diff(unplugged, plugged, kT0 + 1, state)), std::vector<K>{K::DeviceConnected});

    // Moved between two scans: a plain unplug and plug.
    Bus moved = desk();
    // The mouse has to leave port 3 before it is put on port 4; otherwise the after side would
    // hold it twice.
    moved.remove(key("C2", {3})).put(key("C2", {4}), port_bound_device("mouse"));
    EXPECT_EQ(kinds(diff(desk(), moved, kT0 + 2, state)), (std::vector<K>{K::DeviceDisconnected, K::DeviceConnected}));
}

TEST(Differ, SerialDeviceMovedBetweenScansIsDisconnectedThenReconnected) {
    Bus moved = desk();
    moved.remove(key("C1", {1})).put(key("C2", {2}), serial_device("stick"));
    DifferState state;
    const auto events = diff(desk(), moved, kT0, state);
    // Both events come from one diff. The departure is recorded before the arrivals are looked at,
    // so the arrival finds the fresh removal.
    ASSERT_EQ(kinds(events), (std::vector<K>{K::DeviceDisconnected, K::DeviceReconnected}));
    // The gap is 0 because departure and arrival carry the same scan time.
    EXPECT_EQ(events[1].detail, ev::EventDetail(ev::ReconnectDetail{false, 0, key("C1", {1}), key("C2", {2})}));
    // The removal recorded in this diff was used up by the reconnect in the same diff and must not
    // serve a second one.
    EXPECT_TRUE(state.removals.empty());
}

TEST(Differ, DeviceKeepingItsInstanceIdOnAnotherPortIsReconnectedWithoutDisconnect) {
    Bus before = desk();
    before.put(key("C1", {4}), with_instance_id(port_bound_device("cam"), "IOUSB:00140000:05ac:8600"));
    Bus after = desk();
    after.put(key("C2", {1}), with_instance_id(port_bound_device("cam"), "IOUSB:00140000:05ac:8600"));
    DifferState state;
    // Here the instance id is equal on both sides, and that alone links the two ports. The result
    // is a single event, although the camera's identity is port-bound and would otherwise give a
    // disconnect and a connect.
    const auto events = diff(before, after, kT0, state);
    ASSERT_EQ(kinds(events), std::vector<K>{K::DeviceReconnected});
    EXPECT_EQ(events[0].instance_id, "IOUSB:00140000:05ac:8600");
    EXPECT_EQ(events[0].detail, ev::EventDetail(ev::ReconnectDetail{false, 0, key("C1", {4}), key("C2", {1})}));
}

TEST(Differ, AnotherDeviceUnderTheSameKeyIsADepartureAndAnArrival) {
    Bus after = desk();
    // Puts the trackball where the mouse was. The port key stays the same and only the identity
    // differs, so the key alone must not be taken as proof of the same device.
    after.put(key("C2", {3}), port_bound_device("trackball"));
    DifferState state;
    const auto events = diff(desk(), after, kT0, state);
    ASSERT_EQ(kinds(events), (std::vector<K>{K::DeviceDisconnected, K::DeviceConnected}));
    EXPECT_EQ(events[0].stable_id, "mouse");
    EXPECT_EQ(events[1].stable_id, "trackball");
    // A port-bound device is remembered on departure like any other, even though its return to the
    // port is reported as a plain connect.
    EXPECT_TRUE(state.removals.contains("mouse"));
}

TEST(Differ, HubWithItsDevicesGoesAndComes) {
    Bus without = desk();
    // Removes the hub together with the keyboard below it, which is why two departures follow.
    without.remove(key("C1", {2}));
    DifferState state;
    const auto gone = diff(desk(), without, kT0, state);
    // The parent comes before its child when going as well as when coming back.
    ASSERT_EQ(kinds(gone), (std::vector<K>{K::HubDisconnected, K::DeviceDisconnected}));
    EXPECT_EQ(gone[0].stable_id, "hub");
    EXPECT_EQ(gone[1].stable_id, "kbd");

    // Back after 20 s: the serial hub is connected (its removal is too old).
    const auto back = diff(without, desk(), kT0 + 20'000, state);
    ASSERT_EQ(kinds(back), (std::vector<K>{K::HubConnected, K::DeviceConnected}));
    EXPECT_EQ(back[0].detail, ev::EventDetail(ev::ConnectDetail{dev::DeviceCategory::Hub, dev::Speed::HighSpeed}));
}

TEST(Differ, ProblemCodes) {
    struct Case {
        std::optional<std::uint32_t> before;
        std::optional<std::uint32_t> after;
        // Empty means that the change of codes must give no event at all.
        std::optional<ev::EventDetail> expected;
    };
    // A missing code and 0 both mean no problem: 10 to 0 resolves the problem, and missing to 0 is
    // silent. Going from 43 to 10 is reported as a new problem with the new code, without a
    // resolved event in between. A resolved event carries the old code.
    const Case cases[] = {
        {std::nullopt, 43, ev::ProblemDetail{43, std::nullopt, dev::ConnectionStatus::DeviceGeneralFailure}},
        {43, 10, ev::ProblemDetail{10, std::nullopt, dev::ConnectionStatus::DeviceGeneralFailure}},
        {10, std::nullopt, ev::ProblemResolvedDetail{10}},
        {10, 0, ev::ProblemResolvedDetail{10}},
        {std::nullopt, 0, std::nullopt},
        {28, 28, std::nullopt},
    };
    for (const auto& c : cases) {
        Bus before = desk();
        before.device_at(key("C1", {1})).problem_code = c.before;
        Bus after = desk();
        after.device_at(key("C1", {1})).problem_code = c.after;
        // Both sides get the same port status. A difference here would add a port event and break
        // the check for a single event; the status itself reappears in the problem detail.
        after.status(key("C1", {1}), dev::ConnectionStatus::DeviceGeneralFailure);
        before.status(key("C1", {1}), dev::ConnectionStatus::DeviceGeneralFailure);
        DifferState state;
        const auto events = diff(before, after, kT0, state);
        if (!c.expected) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1U);
        // The type held by the expected detail tells which kind belongs to it, so the table needs
        // no column for the kind.
        EXPECT_EQ(events[0].kind,
                  std::holds_alternative<ev::ProblemDetail>(*c.expected) ? K::DeviceProblem : K::DeviceProblemResolved);
        EXPECT_EQ(events[0].detail, *c.expected);
        EXPECT_EQ(events[0].stable_id, "stick");
    }
}

TEST(Differ, SpeedChangeAndProblemOfOneDeviceComeInOrder) {
    Bus after = desk();
    after.device_at(key("C1", {1})).speed = dev::Speed::SuperSpeedGen1;
    after.device_at(key("C1", {1})).problem_code = 43;
    DifferState state;
    const auto events = diff(desk(), after, kT0, state);
    // The problem is listed before the speed although the test sets the speed first: the order
    // within one device is fixed by the differ.
    ASSERT_EQ(kinds(events), (std::vector<K>{K::DeviceProblem, K::SpeedChanged}));
    EXPECT_EQ(events[1].detail,
              ev::EventDetail(ev::SpeedChangeDetail{dev::Speed::HighSpeed, dev::Speed::SuperSpeedGen1}));
    EXPECT_EQ(events[1].port_key, key("C1", {1}));
}

TEST(Differ, PortStatusChanges) {
    using S = dev::ConnectionStatus;
    Bus after = desk();
    after.status(key("C1", {2, 3}), S::DeviceReset);           // occupied port below the hub
    after.status(key("C1", {4}), S::DeviceCausedOvercurrent);  // empty port
    after.put(key("C1", {3}), serial_device("new"));           // noDevice -> deviceConnected: device event only
    DifferState state;
    const auto events = diff(desk(), after, kT0, state);
    // Port events come after the device events, and among themselves in walk order, so port 2.3 is
    // ahead of port 4.
    ASSERT_EQ(kinds(events), (std::vector<K>{K::DeviceConnected, K::PortStatusChanged, K::PortStatusChanged}));
    // A port event is named after the path of the port and has no device ids, even when a device
    // sits on the port as it does here.
    EXPECT_EQ(events[1].display_name, "Port 2.3");
    EXPECT_EQ(events[1].port_key, key("C1", {2, 3}));
    EXPECT_FALSE(events[1].stable_id || events[1].instance_id);
    EXPECT_EQ(events[1].detail, ev::EventDetail(ev::PortStatusDetail{S::DeviceConnected, S::DeviceReset}));
    EXPECT_EQ(events[2].display_name, "Port 4");
    EXPECT_EQ(events[2].detail,
              ev::EventDetail(ev::PortStatusDetail{S::NoDeviceConnected, S::DeviceCausedOvercurrent}));

    // Ports present in one snapshot only make no port event.
    Bus hubless = desk();
    hubless.remove(key("C1", {2}));
    EXPECT_EQ(kinds(diff(hubless, desk(), kT0, state)), (std::vector<K>{K::HubConnected, K::DeviceConnected}));
}

TEST(Differ, OrderWithinOneDiffFollowsTheWalk) {
    // Several departures, arrivals and changes at once come in walk order.
    Bus before = desk();
    // The extra devices are put in against the walk order, C2 before C1, so the expected list
    // cannot result from the order of insertion.
    before.put(key("C2", {1}), port_bound_device("a"));
    before.put(key("C1", {3}), port_bound_device("b"));
    Bus after = desk();
    after.remove(key("C1", {1}));
    after.put(key("C2", {2}), port_bound_device("d"));
    after.put(key("C1", {4}), port_bound_device("c"));
    after.device_at(key("C2", {3})).speed = dev::Speed::LowSpeed;
    DifferState state;
    const auto events = diff(before, after, kT0, state);
    // Three groups, each in walk order: departures from C1 port 1, C1 port 3 and C2 port 1, then
    // arrivals on C1 port 4 and C2 port 2, then the speed change on C2 port 3.
    EXPECT_EQ(names(events),
              (std::vector<std::string>{"Gerät stick", "Gerät b", "Gerät a", "Gerät c", "Gerät d", "Gerät mouse"}));
    EXPECT_EQ(kinds(events), (std::vector<K>{K::DeviceDisconnected, K::DeviceDisconnected, K::DeviceDisconnected,
                                             K::DeviceConnected, K::DeviceConnected, K::SpeedChanged}));
}

}  // namespace monitor_differ_test_cases
}  // namespace
