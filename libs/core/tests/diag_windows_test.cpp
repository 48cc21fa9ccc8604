/*
 * Checks which traffic samples, device events, transitions and port moves stay in the two sliding
 * windows, and at which millisecond or count an entry goes. The first tests push a few hand-made
 * entries around one base time and probe the limits from both sides. The last one feeds the same
 * random stream to the event window and to a simple model of it and demands equal contents after
 * each step. Time enters only as arguments, so no test waits for a clock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "diag_test_support.hpp"
#include "kalvera_core/diagnostics/event_window.hpp"
#include "kalvera_core/diagnostics/traffic_window.hpp"

namespace {
namespace diag_windows_test_cases {

using namespace diag_test;
using kalvera_core::diagnostics::events::EventWindow;
using kalvera_core::diagnostics::events::PortHunt;
using kalvera_core::diagnostics::events::PortMove;
using kalvera_core::diagnostics::events::Transition;
using kalvera_core::diagnostics::facts::TrafficWindow;
using kalvera_platform::types::capability::TrafficCapability;
using kalvera_platform::types::traffic::TrafficMetrics;

constexpr std::int64_t kT0 = 1'700'000'000'000;

// Sets the two fields these tests depend on: the device, under which the samples are grouped, and
// the start time, from which their age is measured.
TrafficMetrics window(std::string device, std::int64_t start_ms) {
    TrafficMetrics m;
    m.device_id = std::move(device);
    m.window_start_ms = start_ms;
    return m;
}

// The 31 samples span just 3,000 ms, well inside the thirty seconds, so only the count limit can
// remove one. The oldest goes, which leaves kT0 + 100 at the front, and the sample of "b" does not
// count against "a".
TEST(DiagTrafficWindow, KeepsTheNewestThirtyPerDevice) {
    TrafficWindow w;
    for (int i = 0; i < 31; ++i) w.push(window("a", kT0 + i * 100));
    w.push(window("b", kT0 + 3000));
    ASSERT_EQ(w.samples().at("a").size(), 30u);
    EXPECT_EQ(w.samples().at("a").front().window_start_ms, kT0 + 100);
    EXPECT_EQ(w.samples().at("b").size(), 1u);
}

// A push also prunes, measured from the start of the new sample. Seen from kT0 + 32,000, "a" is
// 32,000 ms old and "b" 31,000 ms, both past the limit of 30,000, and a device without samples
// must leave the map as well.
TEST(DiagTrafficWindow, PushingALaterWindowDropsOldWindowsAndEmptyDevices) {
    TrafficWindow w;
    w.push(window("a", kT0));
    w.push(window("b", kT0 + 1000));
    w.push(window("c", kT0 + 32'000));
    EXPECT_EQ(w.samples().size(), 1u);
    EXPECT_TRUE(w.samples().contains("c"));
}

// The distance counts in both directions, so a sample from the future is dropped like an old one.
// Exactly 30,000 ms away stays; 30,001 ms goes.
TEST(DiagTrafficWindow, PruneReachesThirtySecondsBothWays) {
    TrafficWindow w;
    for (const std::int64_t offset : {-30'001, -30'000, 0, 30'000, 30'001}) {
        TrafficWindow single;
        single.push(window("a", kT0 + offset));
        single.prune(kT0);
        EXPECT_EQ(single.empty(), offset == -30'001 || offset == 30'001) << offset;
    }
    // The distance between these two times is nearly 2^64, more than a signed 64-bit value can
    // hold, so a plain subtraction would be undefined behaviour.
    w.push(window("a", std::numeric_limits<std::int64_t>::min()));
    w.prune(std::numeric_limits<std::int64_t>::max());  // no overflow in the distance
    EXPECT_TRUE(w.empty());
}

// Samples of different tiers must not mix. Having no tier counts as a tier of its own: going from
// Proxy to none, or from none to Pcap, empties the window, while setting the current value again
// keeps the samples.
TEST(DiagTrafficWindow, AnotherTierEmptiesTheWindow) {
    TrafficWindow w;
    w.set_tier(TrafficCapability::Proxy);
    w.push(window("a", kT0));
    w.set_tier(TrafficCapability::Proxy);
    EXPECT_FALSE(w.empty());
    w.set_tier(std::nullopt);
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(w.tier(), std::nullopt);
    w.push(window("a", kT0));
    w.set_tier(std::nullopt);
    EXPECT_FALSE(w.empty());
    w.set_tier(TrafficCapability::Pcap);
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(w.tier(), TrafficCapability::Pcap);
}

// At kT0 + 900,000 the first event is exactly 900,000 ms old and stays. One millisecond later it
// goes, while the second event has just reached that age. Events and transitions follow the same
// limit.
TEST(DiagEventWindow, SpanKeepsEventsExactlyFifteenMinutesOld) {
    EventWindow w;
    EXPECT_EQ(w.span_ms(), 900'000);
    w.push(plug_event("a", kT0, true));
    w.push(plug_event("a", kT0 + 1, false));
    w.prune(kT0 + 900'000);
    EXPECT_EQ(w.events().size(), 2u);
    EXPECT_EQ(w.transitions().at("a").size(), 2u);
    w.prune(kT0 + 900'001);
    ASSERT_EQ(w.events().size(), 1u);
    EXPECT_EQ(w.events()[0].timestamp_utc_ms, kT0 + 1);
    EXPECT_EQ(w.transitions().at("a"), (std::vector<Transition>{{kT0 + 1, false}}));
}

// The second push prunes with a cutoff of kT0 - 900,000 and so removes nothing. The later prune
// has its cutoff at kT0 + 100,000 and must find the old event although it stands behind a newer
// one; pruning that stops at the first young entry would miss it.
TEST(DiagEventWindow, AnOlderEventPrunesAgainstItsOwnTime) {
    EventWindow w;
    w.push(plug_event("a", kT0 + 1'000'000, true));
    w.push(plug_event("a", kT0, false));  // older than the span before the first event
    EXPECT_EQ(w.events().size(), 2u);
    w.prune(kT0 + 1'000'000);
    ASSERT_EQ(w.events().size(), 1u);
    EXPECT_EQ(w.events()[0].timestamp_utc_ms, kT0 + 1'000'000);
}

// The 21st transition of "a" pushes out the one at kT0. The limit applies to each device and not
// to the event list, which still holds all 21 + 1 events.
TEST(DiagEventWindow, TransitionsPerDeviceAreLimitedToTwenty) {
    EventWindow w;
    for (int i = 0; i < 21; ++i) w.push(plug_event("a", kT0 + i, i % 2 == 0));
    w.push(plug_event("b", kT0 + 30, true));
    const auto& a = w.transitions().at("a");
    ASSERT_EQ(a.size(), 20u);
    EXPECT_EQ(a.front().at_ms, kT0 + 1);
    EXPECT_EQ(w.transitions().at("b").size(), 1u);
    EXPECT_EQ(w.events().size(), 22u);
}

// Under heavy churn the window holds the newest events up to its limit, not
// fifteen minutes of them; the transitions the rules read are all still there.
TEST(DiagEventWindow, KeepsTheNewestEventsUpToItsLimit) {
    EventWindow w;
    const std::size_t pushed = EventWindow::kMaxEvents + 5;
    for (std::size_t i = 0; i < pushed; ++i) {
        // i / 300 counts the rounds through the 300 devices, so each device alternates: d0
        // connects at step 0, disconnects at 300 and connects again at 600.
        w.push(plug_event("d" + std::to_string(i % 300), kT0 + static_cast<std::int64_t>(i), i / 300 % 2 == 0));
    }
    ASSERT_EQ(w.events().size(), EventWindow::kMaxEvents);
    EXPECT_EQ(w.events().front().timestamp_utc_ms, kT0 + 5);
    EXPECT_EQ(w.events().back().timestamp_utc_ms, kT0 + static_cast<std::int64_t>(pushed) - 1);
    EXPECT_EQ(w.transitions().size(), 300u);
    // d0 gets one transition in 300 pushes and reaches its twentieth at push 5,701, so this line
    // needs kMaxEvents to be large enough for that many pushes.
    EXPECT_EQ(w.transitions().at("d0").size(), EventWindow::kMaxPerDevice);
}

// The kind of an event decides whether it makes a transition and in which direction; a port move
// also needs a reconnect whose two ports differ. An event without a stable id, or with a kind such
// as SpeedChanged, is still kept in the event list.
TEST(DiagEventWindow, WhatMakesTransitionsAndPortMoves) {
    EventWindow w;
    w.push(move_event("same", kT0, key({1}), key({1})));
    w.push(move_event("moved", kT0, key({1}), key({1}, "C2")));  // other controller, same chain
    auto anonymous = plug_event("x", kT0, true);
    anonymous.stable_id.reset();
    w.push(anonymous);
    auto hub = plug_event("hub", kT0, true);
    hub.kind = kalvera_platform::events::DeviceEventKind::HubDisconnected;
    w.push(hub);
    auto speed = plug_event("speed", kT0, true);
    speed.kind = kalvera_platform::events::DeviceEventKind::SpeedChanged;
    w.push(speed);

    EXPECT_EQ(w.events().size(), 5u);
    EXPECT_EQ(w.transitions().at("same"), (std::vector<Transition>{{kT0, true}}));
    EXPECT_EQ(w.transitions().at("hub"), (std::vector<Transition>{{kT0, false}}));
    EXPECT_FALSE(w.transitions().contains("speed"));
    // The three are "same", "moved" and "hub"; the anonymous event has no id to be filed under.
    EXPECT_EQ(w.transitions().size(), 3u);
    EXPECT_FALSE(w.port_moves().contains("same"));
    EXPECT_EQ(w.port_moves().at("moved"), (std::vector<PortMove>{{key({1}), key({1}, "C2"), kT0}}));
}

// One reconnect produces both a transition and a port move, and they expire separately: the
// transition after 900,000 ms, the move after 2,400,000 ms. Each limit still includes the exact
// value.
TEST(DiagEventWindow, PortMovesOutliveTransitionsUntilFortyMinutes) {
    EventWindow w;
    w.push(move_event("a", kT0, key({1}), key({2})));
    w.prune(kT0 + 900'001);
    EXPECT_FALSE(w.transitions().contains("a"));
    EXPECT_TRUE(w.port_moves().contains("a"));
    w.prune(kT0 + 2'400'000);
    EXPECT_TRUE(w.port_moves().contains("a"));
    w.prune(kT0 + 2'400'001);
    EXPECT_FALSE(w.port_moves().contains("a"));
}

// A hunt needs three different ports among the moves within ten minutes of the newest one, and
// that newest move has to be less than thirty minutes old. The result holds the port reached last,
// the number of different ports and the time of the newest move.
TEST(DiagEventWindow, PortHunt) {
    const auto A = key({1}), B = key({2}), C = key({3}), D = key({4});
    {
        EventWindow w;
        w.push(move_event("d", kT0, A, B));
        w.push(move_event("d", kT0 + 60'000, B, C));
        EXPECT_EQ(w.port_hunt("d", kT0 + 120'000), (PortHunt{C, 3, kT0 + 60'000}));
        EXPECT_EQ(w.port_hunt("d", kT0 + 60'000 + 1'799'999), (PortHunt{C, 3, kT0 + 60'000}));
        EXPECT_EQ(w.port_hunt("d", kT0 + 60'000 + 1'800'000), std::nullopt) << "newest move 30 minutes old";
        EXPECT_EQ(w.port_hunt("unknown", kT0), std::nullopt);
    }
    {
        EventWindow w;
        w.push(move_event("d", kT0, A, B));
        w.push(move_event("d", kT0 + 1000, B, A));
        EXPECT_EQ(w.port_hunt("d", kT0 + 2000), std::nullopt) << "only two ports";
    }
    {
        EventWindow w;
        w.push(move_event("d", kT0, A, B));
        // The moves are 600,001 ms apart, so A and B no longer count and just C and D remain.
        w.push(move_event("d", kT0 + 600'001, C, D));
        EXPECT_EQ(w.port_hunt("d", kT0 + 600'002), std::nullopt)
            << "the first move is outside the second's ten minutes";
        // Now C to D and D to A lie close together, which makes three ports: C, D and A.
        w.push(move_event("d", kT0 + 600'002, D, A));
        EXPECT_EQ(w.port_hunt("d", kT0 + 600'002), (PortHunt{A, 3, kT0 + 600'002}));
    }
}

// The window as plainly as it can be written: every prune walks everything.
// The real one must keep exactly what this one keeps.
struct PlainWindow {
    std::vector<kalvera_platform::events::DeviceEvent> events;
    EventWindow::PerDevice<Transition> transitions;
    EventWindow::PerDevice<PortMove> port_moves;

    template <class V>
    static void newest_twenty(std::vector<V>& list) {
        // Removes from the front, so "newest" means pushed last, not stamped last.
        if (list.size() > 20) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - 20));
    }

    void push(const kalvera_platform::events::DeviceEvent& e) {
        using kalvera_platform::events::DeviceEventKind;
        const std::int64_t at = e.timestamp_utc_ms;
        if (e.stable_id) {
            const bool plug_in = e.kind == DeviceEventKind::DeviceConnected ||
                                 e.kind == DeviceEventKind::DeviceReconnected ||
                                 e.kind == DeviceEventKind::HubConnected;
            const bool plug_out =
                e.kind == DeviceEventKind::DeviceDisconnected || e.kind == DeviceEventKind::HubDisconnected;
            if (plug_in || plug_out) {
                transitions[*e.stable_id].push_back({at, plug_in});
                newest_twenty(transitions[*e.stable_id]);
            }
            // Gives null when the event carries some other kind of detail, hence the check before
            // the ports are compared.
            const auto* detail = std::get_if<kalvera_platform::events::ReconnectDetail>(&e.detail);
            if (e.kind == DeviceEventKind::DeviceReconnected && detail && detail->old_port != detail->new_port) {
                port_moves[*e.stable_id].push_back({detail->old_port, detail->new_port, at});
                newest_twenty(port_moves[*e.stable_id]);
            }
        }
        events.push_back(e);
        // One erase is enough because each push adds one event. The limit has to act before the
        // prune: the other way round, an expired event further back could make room and spare the
        // front one.
        if (events.size() > EventWindow::kMaxEvents) events.erase(events.begin());
        // Uses the time of the event itself, so an event stamped earlier also moves the cutoff
        // back for this call.
        prune(at);
    }

    void prune(std::int64_t now) {
        const std::int64_t cutoff = now - 900'000;
        std::erase_if(events, [&](const auto& e) { return e.timestamp_utc_ms < cutoff; });
        for (auto it = transitions.begin(); it != transitions.end();) {
            std::erase_if(it->second, [&](const Transition& t) { return t.at_ms < cutoff; });
            it = it->second.empty() ? transitions.erase(it) : std::next(it);
        }
        for (auto it = port_moves.begin(); it != port_moves.end();) {
            // A device's moves go all together, judged by the one pushed last, so older moves stay
            // as long as that one does. back() is valid because a list is created with its first
            // entry and erased whole.
            it = it->second.back().at_ms < now - 2'400'000 ? port_moves.erase(it) : std::next(it);
        }
    }
};

// Long churn with bursts, quiet phases and now and then an event stamped
// earlier than the one before it (a clock set back): the window and the plain
// one keep the same events, transitions and port moves after every step, so
// the rules that read them (and the port hunt) find the same.
TEST(DiagEventWindow, KeepsWhatAPlainWindowKeepsUnderLongChurn) {
    // The fixed seed repeats the same stream on each run, so a failing step number can be
    // reproduced.
    std::mt19937 random(20261217);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Cases below pick from this list with below(5), so its length and that bound have to change
    // together. The last entry shares its chain with the first and differs only in the controller.
    const std::vector<PortKey> ports = {key({1}), key({2}), key({3}), key({1, 2}), key({1}, "C2")};
    EventWindow window;
    PlainWindow plain;
    std::int64_t now = kT0;
    std::size_t late = 0;
    std::size_t most_kept = 0;
    for (int step = 0; step < 30'000; ++step) {
        const int gap = below(2'000);
        // Of 2,000 draws, 1,900 advance by less than 200 ms, 98 by less than ten seconds and 2 by
        // up to forty minutes: bursts that fill the window, pauses, and gaps long enough to empty
        // it.
        now += gap < 1'900 ? below(200) : gap < 1'998 ? below(10'000) : below(2'400'000);
        std::int64_t at = now;
        if (below(150) == 0) {
            at -= below(5'000);  // stamped earlier than events before it
            ++late;
        }
        const std::string device = "d" + std::to_string(below(25));
        kalvera_platform::events::DeviceEvent event;
        switch (below(5)) {
            case 0:
                event = move_event(device, at, ports[static_cast<std::size_t>(below(5))],
                                   ports[static_cast<std::size_t>(below(5))]);
                break;
            case 1:
                event = plug_event(device, at, true);
                event.kind = kalvera_platform::events::DeviceEventKind::SpeedChanged;
                break;
            case 2:
                event = plug_event(device, at, true);
                if (below(10) == 0) event.stable_id.reset();
                break;
            default:
                event = plug_event(device, at, below(2) == 0);
        }
        event.id = static_cast<std::uint64_t>(step + 1);
        window.push(event);
        plain.push(event);
        if (below(500) == 0) {
            // Up to fifty minutes ahead, so this can pass the port move limit too. now itself does
            // not advance, and the next push may well prune with an earlier time.
            const std::int64_t later = now + below(3'000'000);
            window.prune(later);
            plain.prune(later);
        }

        // Has to come first: std::equal with three iterators reads as many elements from the
        // second range as the first one has.
        ASSERT_EQ(window.events().size(), plain.events.size()) << step;
        ASSERT_TRUE(std::equal(window.events().begin(), window.events().end(), plain.events.begin())) << step;
        ASSERT_EQ(window.transitions(), plain.transitions) << step;
        ASSERT_EQ(window.port_moves(), plain.port_moves) << step;
        most_kept = std::max(most_kept, window.events().size());
    }
    // One step in 150 is stamped early, about 200 in the whole run, so this bound proves that the
    // case really occurred.
    EXPECT_GT(late, 100u);
    EXPECT_GT(most_kept, 500u);  // the window really filled
}

}  // namespace diag_windows_test_cases
}  // namespace
