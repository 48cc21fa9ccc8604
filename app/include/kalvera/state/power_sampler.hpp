#pragma once

// The power sampler: one task on the runtime that records the power history at
// a pace that follows what the user looks at. Each sample reads the machine's
// power facts, feeds the charge alert of the diagnostics hub, and queues
// device rows and power sample rows — unchanged values at most once a minute.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/diagnostics_hub.hpp"
#include "kalvera_core/config/model.hpp"
#include "kalvera_core/snapshot_store.hpp"
#include "kalvera_platform/sync/latest_value.hpp"
#include "kalvera_platform/types/power.hpp"
#include "kalvera_platform/types/topology.hpp"
#include "kalvera_storage/rows.hpp"
#include "kalvera_storage/writer/storage_writer.hpp"
#include "kalvera_storage/writer/write_op.hpp"

namespace kalvera::power_sampler {

enum class SamplerMode : std::uint8_t { Idle, Foreground, Background };

// "Idle", "Foreground", "Background".
[[nodiscard]] std::string_view mode_name(SamplerMode mode) noexcept;
// Idle when the active profile turns power polling off; Foreground while the
// power view is shown in a visible window; Background otherwise.
[[nodiscard]] SamplerMode mode_of(bool power_view, bool hidden, const kalvera_core::config::AppConfig& config);
// The pause between samples: the setting clamped to 5–60 s in the
// foreground, 60 s in the background, none when idle.
[[nodiscard]] std::optional<std::chrono::seconds> pause_of(SamplerMode mode,
                                                           const kalvera_core::config::AppConfig& config);

// The sample rows of one moment: one per device with a declared current or a
// known D-state, then the machine's charge power.
[[nodiscard]] std::vector<kalvera_storage::rows::PowerSampleRow> collect_samples(
    const kalvera_platform::types::topology::BusSnapshot& snapshot,
    const std::optional<kalvera_platform::types::power::SystemPowerFacts>& facts, std::int64_t now_ms);

// What was last written, so that unchanged values are not stored again.
class PowerSink {
public:
    static constexpr std::int64_t kRepeatMs = 60'000;

    // The device rows due, then one batch of the rows that changed (or whose
    // last write is a minute old).
    [[nodiscard]] std::vector<kalvera_storage::writer::WriteOp> write_ops(
        const kalvera_platform::types::topology::BusSnapshot& snapshot,
        std::vector<kalvera_storage::rows::PowerSampleRow> rows, std::int64_t now_ms);
    void forget();

    [[nodiscard]] std::size_t remembered() const noexcept { return last_samples_.size(); }

private:
    struct Last {
        kalvera_storage::rows::PowerSampleRow row;
        std::int64_t at_ms = 0;
    };
    std::map<std::string, std::int64_t, std::less<>> device_rows_;
    std::map<std::string, Last, std::less<>> last_samples_;
};

struct SamplerParts {
    kalvera_platform::sync::LatestValue<bool>::Subscriber power_view;
    kalvera_platform::sync::LatestValue<kalvera_core::config::AppConfig>::Subscriber config;
    // None without a database: then no task is started.
    std::optional<kalvera_storage::writer::StorageWriter> writer;
    std::shared_ptr<kalvera_core::snapshot_store::SnapshotStore> snapshots;
    std::weak_ptr<diagnostics::DiagnosticsHub> diagnostics;
    // The machine's power facts; an error leaves a sample without them.
    std::function<std::expected<kalvera_platform::types::power::SystemPowerFacts, std::string>()> system_power;
    // The window-hidden flag, read at every wake-up.
    std::function<bool()> hidden;
    std::function<std::int64_t()> clock;
};

// The sampler's loop, one wake-up at a time (the runtime calls `step`).
class Sampler {
public:
    explicit Sampler(SamplerParts parts);

    // One wake-up at the monotonic time `now`: answers how long to sleep
    // before the next, or none once a watched channel is gone.
    [[nodiscard]] std::optional<std::chrono::milliseconds> step(std::chrono::steady_clock::time_point now);
    // One sample (nothing while the tray pause is on).
    void sample();

    [[nodiscard]] std::optional<SamplerMode> mode() const noexcept { return mode_; }
    [[nodiscard]] std::uint64_t samples() const noexcept { return samples_; }

private:
    void settle(std::chrono::steady_clock::time_point now);

    SamplerParts parts_;
    PowerSink sink_;
    std::optional<SamplerMode> mode_;
    std::optional<std::chrono::steady_clock::time_point> due_;
    std::uint64_t samples_ = 0;
};

// Starts the sampler on the runtime; without a writer it logs and starts nothing.
void spawn(runtime::Runtime& runtime, SamplerParts parts);

}  // namespace kalvera::power_sampler
