/*
 * Decides when the devices are scanned again and runs the thread that does it.
 * run_monitor_reporting hands each input, or nothing after kInputWait, to MonitorLoop::pass, which
 * updates the debounce window, asks scan_due, scans and calls the batch or failure callback. The
 * empty passes are needed: without them a quiet time or retry that runs out between inputs would
 * go unnoticed.
 */
#include "kalvera_core/monitor/monitor_loop.hpp"

#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/os.hpp"
#include "kalvera_platform/saturating.hpp"

namespace kalvera_core::monitor {
namespace {

constexpr kalvera_platform::logging::Logger kLog{"kalvera_core::monitor"};
constexpr std::string_view kThreadName = "kalvera-monitor";

using kalvera_platform::sat_sub;

// Absolute distance, so a clock that was set back cannot hold up a retry until it catches up: from
// 10000 back to 4000 counts as 6000. The smallest int64 has no positive counterpart, hence its own
// case before the negation.
std::int64_t distance_ms(std::int64_t a, std::int64_t b) {
    const std::int64_t d = sat_sub(a, b);
    if (d == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
    return d < 0 ? -d : d;
}

// Whole milliseconds of a quiet time; a negative duration counts as none.
std::int64_t whole_ms(std::chrono::nanoseconds duration) {
    // Division drops the fraction: 1,999,999 ns become 1 ms, 999,999 ns become 0.
    const std::int64_t ms = duration.count() / 1'000'000;
    return ms < 0 ? 0 : ms;
}

}  // namespace

void DebounceWindow::push(std::int64_t notice_ms) {
    // The first notice stays fixed and the last one moves; scan_due measures the longest wait from
    // the one and the quiet time from the other.
    if (!first) first = notice_ms;
    last = notice_ms;
    ++count;
}

MonitorLoop::MonitorLoop(DeviceMonitor monitor, NowFn now, BatchReporter on_batch, FailureReporter on_failure)
    : monitor_(std::move(monitor)),
      now_(std::move(now)),
      on_batch_(std::move(on_batch)),
      on_failure_(std::move(on_failure)) {}

bool MonitorLoop::scan_due(std::int64_t now, bool forced) const {
    if (forced) return true;
    if (!window_.empty() && window_.first && window_.last) {
        // With a debounce of 500 and the last notice at 1000, the scan is due from 1500 on.
        if (sat_sub(now, *window_.last) >= debounce_ms_) return true;
        // Steady notices keep moving the last one forward; this limit stops them from postponing
        // the scan forever.
        if (sat_sub(now, *window_.first) > kLongestNoticeWaitMs) return true;
    }
    return retry_pending_ && distance_ms(now, last_attempt_ms_) >= kRetryDistanceMs;
}

MonitorLoop::PassResult MonitorLoop::pass(std::optional<MonitorInput> input) {
    bool forced = false;
    if (input) {
        std::visit(
            [&](auto& in) {
                using T = std::decay_t<decltype(in)>;
                if constexpr (std::is_same_v<T, HotPlug>) {
                    window_.push(in.event.timestamp_ms);
                } else if constexpr (std::is_same_v<T, Rescan>) {
                    forced = true;
                } else {
                    // Also applies to a window already open, since scan_due reads the value afresh
                    // in each pass.
                    debounce_ms_ = whole_ms(in.duration);
                }
            },
            *input);
    }

    const std::int64_t now = now_();
    if (!scan_due(now, forced)) return PassResult::Idle;

    const std::uint64_t raw_events = window_.count;
    // Emptied before the scan, which covers the gathered notices. If it fails, the retry state
    // takes over, not the window.
    window_ = DebounceWindow{};
    auto outcome = monitor_.scan_once(now);

    PassResult result = PassResult::Scanned;
    if (!outcome) {
        result = PassResult::Failed;
        const std::string error = outcome.error().message();
        if (on_failure_) on_failure_(now, error);
        // Any failed scan counts, whether started by notices, a Rescan or a retry. With
        // kMaxRetries at 3, the fourth failure in a row gives up and resets the count; after that
        // only a new notice or Rescan leads to a scan.
        if (retries_ < kMaxRetries) {
            ++retries_;
            retry_pending_ = true;
            kLog.warn("Rescan fehlgeschlagen; er wird wiederholt", {{"attempt", retries_}, {"error", error}});
        } else {
            kLog.error("Rescan endgültig fehlgeschlagen; der bisherige Snapshot bleibt gültig",
                       {{"attempts", kMaxRetries + 1}, {"error", error}});
            retry_pending_ = false;
            retries_ = 0;
        }
    } else {
        kLog.debug("Rescan abgeschlossen", {{"raw_events", raw_events}, {"emitted", outcome->size()}});
        if (on_batch_) on_batch_(*outcome);
        retry_pending_ = false;
        retries_ = 0;
    }
    // Taken before the scan ran, so the retry distance counts from the start of the attempt.
    last_attempt_ms_ = now;
    return result;
}

void run_monitor_reporting(DeviceMonitor monitor, InputReceiver inputs, NowFn now, BatchReporter on_batch,
                           FailureReporter on_failure, const std::stop_token& stop) {
    MonitorLoop loop(std::move(monitor), std::move(now), std::move(on_batch), std::move(on_failure));
    while (!stop.stop_requested()) {
        auto received = inputs.recv_for(kInputWait);
        if (received) {
            loop.pass(std::move(*received));
        } else if (received.error() == kalvera_platform::sync::RecvError::closed) {
            // Ends the loop at once; notices still in the window are dropped without a scan.
            return;
        } else {
            loop.pass(std::nullopt);
        }
    }
}

std::jthread start_monitor_thread(DeviceMonitor monitor, InputReceiver inputs, NowFn now, BatchReporter on_batch,
                                  FailureReporter on_failure) {
    // The lambda is mutable so that its captures can be moved on into the loop. The jthread
    // supplies the stop token, and destroying it requests the stop and joins.
    return std::jthread([monitor = std::move(monitor), inputs = std::move(inputs), now = std::move(now),
                         on_batch = std::move(on_batch),
                         on_failure = std::move(on_failure)](const std::stop_token& stop) mutable {
        kalvera_platform::os::name_current_thread(kThreadName);
        run_monitor_reporting(std::move(monitor), std::move(inputs), std::move(now), std::move(on_batch),
                              std::move(on_failure), stop);
    });
}

}  // namespace kalvera_core::monitor
