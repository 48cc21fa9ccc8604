/*
 * Runs the periodic poll that turns counter samples into traffic windows, and keeps it going in
 * the background when the configuration asks for it. spawn_poll_task claims the hub's polling flag
 * and a new generation, and the paced task then runs one cycle per turn until either no longer
 * matches. Each cycle collects samples, lets the aggregator seal windows and hands these to
 * diagnostics, history and publishing in that order. A second paced task watches the
 * configuration, records the background wish in the hub and starts the poll if none is running.
 */
#include <algorithm>
#include <utility>

#include "kalvera/state/clock.hpp"
#include "kalvera/state/traffic_hub.hpp"
#include "kalvera/state/tray.hpp"
#include "kalvera_core/traffic/directory.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/logging/span.hpp"
#include "state/log.hpp"

namespace kalvera::traffic {

namespace logging = kalvera_platform::logging;
using kalvera_core::config::TrafficTier;

namespace {

constexpr auto kLook = std::chrono::milliseconds(100);

}  // namespace

// A configured 0 becomes 1 and 30 becomes 5, so the pause between two cycles is never zero.
std::uint32_t poll_interval_s(std::uint32_t configured) noexcept { return std::clamp<std::uint32_t>(configured, 1, 5); }

// collector_ is built from parts_, since the parameter has been moved from by then. parts_
// therefore has to be declared before collector_ in the class.
PollTask::PollTask(PollParts parts, std::uint64_t generation)
    : parts_(std::move(parts)),
      generation_(generation),
      collector_(parts_.sources.registry, parts_.sources.links, parts_.sources.media) {
    if (!parts_.clock) parts_.clock = [] { return state::now_ms(); };
}

// The flag alone is not enough. If polling is cleared and set again while the task of generation 4
// sleeps, a task of generation 5 takes over; the old one wakes, sees the flag set but the number
// changed, and ends.
bool PollTask::current() const { return parts_.hub->polling.load() && parts_.hub->generation.load() == generation_; }

void PollTask::cycle() {
    const logging::Span span("poll.perf_counters");
    TrafficHub& hub = *parts_.hub;
    const bool allowed = parts_.config.get().effective_tier() != TrafficTier::Off;
    // exchange returns the earlier value, so the status is refreshed only on a real change; the
    // active tier depends on this flag.
    if (hub.tier_a_allowed.exchange(allowed) != allowed) hub.refresh_status();

    const std::uint32_t secs = poll_interval_s(parts_.config.get().traffic.proxy_poll_interval_s);
    if (secs != interval_s_) interval_s_ = secs;

    // Runs on switching in either direction. Clearing the last sequence number makes the next
    // permitted cycle treat its snapshot as new.
    if (allowed != last_tier_a_) {
        collector_.invalidate_mapping();
        last_seq_.reset();
        last_tier_a_ = allowed;
        kLog.info("Stufe A der Traffic-Erfassung umgeschaltet", {{"tier_a_allowed", allowed}});
    }
    // A switched-off tier skips the work but does not end the task, which keeps its pace and picks
    // up again once the tier is allowed.
    if (parts_.config.get().effective_tier() == TrafficTier::Off) return;

    const auto snapshot = parts_.snapshots->current_shared();
    const auto directory = kalvera_core::traffic::directory::DeviceDirectory::from_snapshot(*snapshot);
    // The mapping belongs to one state of the topology, so a snapshot with another number discards
    // it before the poll.
    if (last_seq_ != snapshot->seq) {
        last_seq_ = snapshot->seq;
        collector_.invalidate_mapping();
    }
    const std::int64_t now = parts_.clock();
    auto samples = collector_.poll(now, directory);
    hub.perf_counters_broken.store(false);
    // Needs the time of the previous poll, which is why prev_poll_ms_ moves on only afterwards.
    samples = kalvera_core::traffic::aggregate::spread_over_windows(samples, prev_poll_ms_, now, interval_s_);
    prev_poll_ms_ = now;
    auto sealed =
        hub.with_aggregator([&](TrafficHub::Aggregator& aggregator) { return aggregator.ingest_all(samples, now); });

    parts_.diagnostics->traffic_window()->set_tier(hub.active_tier());
    for (const auto& window : sealed) parts_.diagnostics->traffic_window()->push(window);

    const auto config = parts_.config.get();
    // History comes first because publish takes the windows over by move.
    hub.record_history(parts_.writer, sink_, config, *snapshot, sealed, now);
    hub.publish(std::move(sealed), now);
}

void spawn_poll_task(runtime::Runtime& runtime, PollParts parts) {
    TrafficHub& hub = *parts.hub;
    bool expected = false;
    // Only the caller that turns the flag from false to true goes on. Others return and leave the
    // running task alone, so background_step can call this on every period.
    if (!hub.polling.compare_exchange_strong(expected, true)) return;
    const std::uint64_t generation = hub.generation.fetch_add(1) + 1;
    hub.refresh_status();
    auto task = std::make_shared<PollTask>(std::move(parts), generation);
    kLog.info("Traffic-Erfassung (Stufe A, macOS) gestartet");
    // The returned duration is the pause until the next turn, and an empty value ends the task.
    // The interval is read after the cycle, so a changed setting already shapes the coming pause.
    runtime.spawn_paced([task]() -> std::optional<std::chrono::milliseconds> {
        if (!task->current()) {
            kLog.info("Traffic-Erfassung beendet");
            return std::nullopt;
        }
        task->cycle();
        return std::chrono::seconds(task->interval_s());
    });
}

bool background_step(runtime::Runtime& runtime, BackgroundParts& parts) {
    // The task holds these weakly so as not to keep them alive. If one is gone, false tells the
    // caller to end the task; true means go on, even if no capture is wanted.
    auto hub = parts.hub.lock();
    auto diagnostics = parts.diagnostics.lock();
    auto snapshots = parts.snapshots.lock();
    if (!hub || !diagnostics || !snapshots) return false;
    const auto config = parts.config.borrow_and_update();
    const bool wanted =
        !tray::PAUSED.load() && config.traffic.background_capture && config.effective_tier() != TrafficTier::Off;
    // The wish is recorded before polling starts, so a viewer leaving at that moment does not
    // clear the flag of the new task.
    const bool changed = hub->set_background(wanted);
    if (changed && !wanted) {
        kLog.info("Traffic-Erfassung im Hintergrund ausgeschaltet (Einstellung, Berechtigung, Pause oder Profil)");
        return true;
    }
    if (!wanted) return true;
    if (changed) kLog.info("Traffic-Erfassung im Hintergrund eingeschaltet");
    spawn_poll_task(runtime, PollParts{hub, diagnostics, parts.config, parts.writer, snapshots, parts.sources, {}});
    return true;
}

void spawn_background_capture(runtime::Runtime& runtime, BackgroundParts parts) {
    // The task looks at the configuration every tenth of a second and decides
    // at once on a change, else once per period.
    struct State {
        BackgroundParts parts;
        std::chrono::steady_clock::time_point next;
    };
    auto state = std::make_shared<State>(State{std::move(parts), std::chrono::steady_clock::now()});
    runtime.spawn_paced([state, &runtime]() -> std::optional<std::chrono::milliseconds> {
        const auto now = std::chrono::steady_clock::now();
        // A closed configuration may still hold an unread last value; that one is acted on before
        // the task ends.
        if (state->parts.config.is_closed() && !state->parts.config.has_changed()) {
            kLog.debug("Takt der Hintergrund-Erfassung beendet");
            return std::nullopt;
        }
        if (now >= state->next || state->parts.config.has_changed()) {
            if (!background_step(runtime, state->parts)) {
                kLog.debug("Takt der Hintergrund-Erfassung beendet");
                return std::nullopt;
            }
            state->next = now + state->parts.period;
        }
        // With 5 s left the task sleeps 100 ms and looks again; with 40 ms left it sleeps just
        // those.
        return std::min<std::chrono::milliseconds>(
            kLook, std::chrono::duration_cast<std::chrono::milliseconds>(state->next - now));
    });
}

}  // namespace kalvera::traffic
