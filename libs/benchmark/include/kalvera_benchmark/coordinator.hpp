#pragma once

// The disk benchmark inside the application: the volume list with the USB
// device behind each volume, one measurement at a time on its own thread
// "kalvera-benchmark", progress and the last result for the page, cancelling,
// and handing finished runs to the history.
//
// The commands are thin calls:
//   benchmark_volumes  → describe_volumes(RunContext)
//   benchmark_start    → start(RunContext, hub, volume, plan, now_ms)
//   benchmark_state    → hub->view()
//   benchmark_cancel   → hub->cancel()
//   benchmark_history  → history(read pool, deviceId, limit or 200)

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_benchmark/io.hpp"
#include "kalvera_benchmark/platform.hpp"
#include "kalvera_benchmark/results.hpp"
#include "kalvera_benchmark/run.hpp"
#include "kalvera_benchmark/safety.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/sync/guarded.hpp"
#include "kalvera_platform/types/device.hpp"
#include "kalvera_platform/types/topology.hpp"
#include "kalvera_storage/writer/storage_writer.hpp"

namespace kalvera::benchmark {

using kalvera_benchmark::io::Cancellation;
using kalvera_benchmark::platform::BenchmarkPlatform;
using kalvera_benchmark::safety::BenchmarkPlan;
using kalvera_benchmark::safety::VolumeFacts;

// What the page polls. Its default is the idle state.
struct BenchmarkState {
    bool running = false;
    bool preparing = false;  // the test file is still being created and filled
    std::optional<std::string> volume;
    std::uint64_t done = 0;   // points finished
    std::uint64_t total = 0;  // points of the current or last run
    std::optional<BenchmarkRun> last_run;
    std::optional<std::string> error;
    friend bool operator==(const BenchmarkState&, const BenchmarkState&) = default;
};

// A device of the current bus snapshot, as the benchmark needs it.
struct DeviceEntry {
    std::optional<std::uint64_t> link_bits_per_s;
    std::string instance_id;
    std::string device_id;  // the stable id
    std::string name;
    friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

// The nominal bit rate of a negotiated speed; none when unknown.
[[nodiscard]] std::optional<std::uint64_t> link_bits_per_s(kalvera_platform::types::device::Speed speed) noexcept;

// The flattened devices that have an instance id, in flattened order. Without
// a snapshot (no platform backend) the list is empty.
[[nodiscard]] std::vector<DeviceEntry> device_entries(const kalvera_platform::types::topology::BusSnapshot* snapshot);

// What a benchmark command takes from the application at the moment it is
// called. The application builds it from its state: device_entries of the
// current snapshot, a clone of the storage writer when a database is open,
// and the platform's volumes and test file.
struct RunContext {
    std::vector<DeviceEntry> devices;
    std::optional<kalvera_storage::writer::StorageWriter> writer;
    std::shared_ptr<const BenchmarkPlatform> platform;
};

// One line of the volume list.
struct VolumeView {
    VolumeFacts facts;
    std::optional<std::string> device_id;
    std::optional<std::string> device_name;
    bool eligible = false;
    std::optional<std::string> reason;
    friend bool operator==(const VolumeView&, const VolumeView&) = default;
};

// What a successful claim hands to the worker.
struct ClaimedRun {
    VolumeFacts facts;
    std::string device_id;
    Cancellation cancel;
};

// The single benchmark coordinator; the application owns one, shared.
class BenchmarkHub {
public:
    BenchmarkHub() = default;
    BenchmarkHub(const BenchmarkHub&) = delete;
    BenchmarkHub& operator=(const BenchmarkHub&) = delete;

    // A copy of the state; the default state when its lock is poisoned.
    [[nodiscard]] BenchmarkState view() const;
    // Sets the running measurement's cancel flag; false when there is none.
    bool cancel() const;
    // Point `index` is about to be measured: index points are done.
    void progress(std::size_t index);
    // Ends a run: with its result, or with the failure's display text.
    void release(const std::expected<BenchmarkRun, std::string>& result);
    // Ends a claim whose worker never started.
    void abandon(std::string text);

    // Takes the slot for a new run, unless one runs: running and preparing,
    // done 0, the last run kept, the error cleared, the cancel flag stored.
    // The already-running sentence otherwise.
    [[nodiscard]] std::expected<void, std::string> try_claim(const std::string& volume, std::uint64_t total,
                                                             const Cancellation& cancel);

private:
    void clear_cancel_slot();

    kalvera_platform::sync::Guarded<BenchmarkState> state_;
    kalvera_platform::sync::Guarded<std::optional<Cancellation>> cancel_slot_;
};

// Every volume of the platform with its device and eligibility, or the
// platform error's display text.
[[nodiscard]] std::expected<std::vector<VolumeView>, std::string> describe_volumes(const RunContext& context);

// Checks the volume and the plan and claims the hub; a user sentence when refused.
// Volumes are compared byte for byte (mount points are case-sensitive).
[[nodiscard]] std::expected<ClaimedRun, std::string> claim(const RunContext& context, BenchmarkHub& hub,
                                                           const std::string& volume, const BenchmarkPlan& plan);

// The worker's body: stale file, test file with prefill, the measurement, the
// history, and the hub released. Answers the run or the failure's text.
[[nodiscard]] std::expected<BenchmarkRun, std::string> run(const RunContext& context, BenchmarkHub& hub,
                                                           const ClaimedRun& claimed, const BenchmarkPlan& plan,
                                                           std::int64_t started_at_ms);

// Starts `job` on a new thread that is never joined; the operating system's
// error text when the thread cannot be made.
using Spawner = std::function<std::optional<std::string>(std::function<void()> job)>;
// The spawner of the application: a detached thread named "kalvera-benchmark".
[[nodiscard]] std::optional<std::string> spawn_benchmark_thread(std::function<void()> job);

// The start command's body: refuses while a run is on, claims, and starts the
// worker. Answers the hub's state right after the start, or a user sentence.
[[nodiscard]] std::expected<BenchmarkState, std::string> start(RunContext context,
                                                               const std::shared_ptr<BenchmarkHub>& hub,
                                                               const std::string& volume, const BenchmarkPlan& plan,
                                                               std::int64_t started_at_ms,
                                                               const Spawner& spawner = spawn_benchmark_thread);

// The wall clock in milliseconds since the Unix epoch: 0 before the epoch, at
// most the largest i64.
[[nodiscard]] std::int64_t now_ms() noexcept;

template <class Sink>
void write_json(Sink& sink, const BenchmarkState& state) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "running", state.running);
    json::field(sink, "preparing", state.preparing);
    json::field(sink, "volume", state.volume);
    json::field(sink, "done", state.done);
    json::field(sink, "total", state.total);
    json::field(sink, "lastRun", state.last_run);
    json::field(sink, "error", state.error);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const VolumeView& view) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    kalvera_benchmark::safety::write_fields(sink, view.facts);
    json::field(sink, "deviceId", view.device_id);
    json::field(sink, "deviceName", view.device_name);
    json::field(sink, "eligible", view.eligible);
    json::field(sink, "reason", view.reason);
    sink.end_object();
}

}  // namespace kalvera::benchmark
