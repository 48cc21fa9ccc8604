#pragma once

#include <atomic>
#include <cstdint>

namespace kalvera_platform {

// Where time comes from. Production code gets the system clock; tests inject a
// ManualClock and move time by hand, so nothing waits on real sleeps.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time: milliseconds since the Unix epoch (UTC).
    [[nodiscard]] virtual std::int64_t now_ms() const = 0;
    // Monotonic time in milliseconds from an arbitrary origin, for intervals.
    [[nodiscard]] virtual std::int64_t steady_ms() const = 0;
};

class SystemClock final : public Clock {
public:
    [[nodiscard]] std::int64_t now_ms() const override;
    [[nodiscard]] std::int64_t steady_ms() const override;
};

// The process's system clock.
[[nodiscard]] const Clock& system_clock();

class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t now_ms = 1'700'000'000'000, std::int64_t steady_ms = 0)
        : now_(now_ms), steady_(steady_ms) {}
    [[nodiscard]] std::int64_t now_ms() const override { return now_.load(); }
    [[nodiscard]] std::int64_t steady_ms() const override { return steady_.load(); }
    // Moves both clocks forward by `ms`.
    void advance(std::int64_t ms) {
        now_ += ms;
        steady_ += ms;
    }
    void set_now(std::int64_t ms) { now_ = ms; }

private:
    std::atomic<std::int64_t> now_;
    std::atomic<std::int64_t> steady_;
};

}  // namespace kalvera_platform
