#pragma once

// The body of the thread "kalvera-monitor": waits for inputs, lets bursts of
// hot-plug notices settle, rescans, retries failed rescans and hands each
// outcome to the reporters the application supplies.
//
// MonitorLoop::pass() is one pass of the loop after the wait; the thread calls
// it in turn with what the 50 ms wait produced, and tests call it directly with
// a simulated clock.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "kalvera_core/monitor/device_monitor.hpp"
#include "kalvera_core/monitor/input.hpp"
#include "kalvera_platform/events.hpp"

namespace kalvera_core::monitor {

// The notices since the last scan.
struct DebounceWindow {
    std::optional<std::int64_t> first;  // time of the first notice
    std::optional<std::int64_t> last;   // time of the latest notice
    std::uint64_t count = 0;

    void push(std::int64_t notice_ms);
    [[nodiscard]] bool empty() const { return count == 0; }
};

inline constexpr std::int64_t kDefaultDebounceMs = 300;
// A notice older than this forces the scan even while notices keep coming.
inline constexpr std::int64_t kLongestNoticeWaitMs = 999;
inline constexpr std::int64_t kRetryDistanceMs = 2000;
inline constexpr unsigned kMaxRetries = 2;
inline constexpr std::chrono::milliseconds kInputWait{50};

// Wall-clock time in epoch milliseconds.
using NowFn = std::function<std::int64_t()>;
// The events of one successful scan (possibly none).
using BatchReporter = std::function<void(const std::vector<kalvera_platform::events::DeviceEvent>&)>;
// The scan time and the error text of one failed scan.
using FailureReporter = std::function<void(std::int64_t scan_ms, const std::string& error)>;

class MonitorLoop {
public:
    enum class PassResult { Idle, Scanned, Failed };

    MonitorLoop(DeviceMonitor monitor, NowFn now, BatchReporter on_batch, FailureReporter on_failure);

    // One pass after the wait: `input` is what arrived, none when the wait ran
    // out. Applies the input, reads the clock, decides and scans if due.
    PassResult pass(std::optional<MonitorInput> input);

    [[nodiscard]] DeviceMonitor& monitor() { return monitor_; }
    [[nodiscard]] const DebounceWindow& window() const { return window_; }
    [[nodiscard]] bool retry_pending() const { return retry_pending_; }
    [[nodiscard]] unsigned retries() const { return retries_; }

private:
    [[nodiscard]] bool scan_due(std::int64_t now, bool forced) const;

    DeviceMonitor monitor_;
    NowFn now_;
    BatchReporter on_batch_;
    FailureReporter on_failure_;
    DebounceWindow window_;
    std::int64_t debounce_ms_ = kDefaultDebounceMs;
    bool retry_pending_ = false;
    unsigned retries_ = 0;
    std::int64_t last_attempt_ms_ = 0;
};

// Runs the loop until every sender of the input channel is gone (or a stop is
// requested through `stop`), waiting up to 50 ms for each input.
void run_monitor_reporting(DeviceMonitor monitor, InputReceiver inputs, NowFn now, BatchReporter on_batch,
                           FailureReporter on_failure, const std::stop_token& stop = {});

// Starts the thread "kalvera-monitor" running run_monitor_reporting; the
// thread's stop request ends the loop within one input wait.
[[nodiscard]] std::jthread start_monitor_thread(DeviceMonitor monitor, InputReceiver inputs, NowFn now,
                                                BatchReporter on_batch, FailureReporter on_failure);

}  // namespace kalvera_core::monitor
