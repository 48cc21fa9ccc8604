/*
 * Runs one storage benchmark at a time on a background thread and keeps its progress, cancellation
 * and latest outcome in a shared hub. A start looks the volume up, passes it through the safety
 * check, claims the hub, and hands a job to the spawner. That job creates a test file, measures
 * the plan, persists a successful result and releases the hub. Every successful claim has to end
 * in a release, or in an abandon if the job never started, because those two calls clear the
 * running flag that turns further starts away.
 */
#include "kalvera_benchmark/coordinator.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <chrono>
#include <limits>
#include <system_error>
#include <thread>

#include "kalvera_core/flatten.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "log.hpp"

namespace kalvera::benchmark {

namespace io = kalvera_benchmark::io;
using kalvera_platform::types::device::Speed;

namespace {
constexpr std::string_view state_label = "Benchmark-Zustand";
constexpr std::string_view slot_label = "Benchmark-Abbruch";

std::string already_running() {
    return std::string(kalvera_i18n::pick("Es l\u00e4uft schon eine Messung.", "A measurement is already running."));
}
}  // namespace

// Maps a negotiated USB speed to its nominal signalling rate in bits per second, not the payload
// throughput. An empty result means the rate is not known, which callers must keep apart from a
// slow link.
std::optional<std::uint64_t> link_bits_per_s(Speed speed) noexcept {
    switch (speed) {
        case Speed::Unknown:
            return std::nullopt;
        case Speed::LowSpeed:
            return 1'500'000;
        case Speed::FullSpeed:
            return 12'000'000;
        case Speed::HighSpeed:
            return 480'000'000;
        case Speed::SuperSpeedGen1:
            return 5'000'000'000;
        // Two lanes at 5 Gbit/s and one lane at 10 Gbit/s give the same total, so both cases share
        // 10'000'000'000.
        case Speed::SuperSpeedGen1x2:
        case Speed::SuperSpeedPlusGen2x1:
            return 10'000'000'000;
        case Speed::SuperSpeedPlusGen2x2:
            return 20'000'000'000;
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return std::nullopt;
}

// Flattens the bus snapshot into the rows that describe_volumes later joins to volumes. A null
// snapshot gives an empty list, not an error.
std::vector<DeviceEntry> device_entries(const kalvera_platform::types::topology::BusSnapshot* snapshot) {
    std::vector<DeviceEntry> out;
    if (!snapshot) return out;
    for (auto& row : kalvera_core::flatten::flatten_devices(*snapshot)) {
        // The instance id is the join key to a volume, so a row without one could never be
        // matched.
        if (!row.device.instance_id) continue;
        out.push_back(DeviceEntry{link_bits_per_s(row.device.speed), *row.device.instance_id, row.device.stable_id,
                                  std::move(row.display_name)});
    }
    return out;
}

// ---- the hub ----------------------------------------------------------------

BenchmarkState BenchmarkHub::view() const {
    // A poisoned lock yields a default-constructed state. Otherwise the caller gets a copy made
    // under the lock, which does not follow later changes.
    if (state_.is_poisoned()) return {};
    return *state_.lock(state_label);
}

// Only requests the stop: the state keeps saying running until the job itself releases the hub.
// Returns false when the slot is empty, so true means a request was passed on.
bool BenchmarkHub::cancel() const {
    if (cancel_slot_.is_poisoned()) return false;
    auto slot = cancel_slot_.lock(slot_label);
    if (!*slot) return false;
    (*slot)->cancel();
    kLog.info("Benchmark-Abbruch angefordert");
    return true;
}

// Called from the measuring thread. The first call also ends the preparing phase, which lasts from
// the claim through the creation of the test file.
void BenchmarkHub::progress(std::size_t index) {
    if (state_.is_poisoned()) return;
    auto state = state_.lock(state_label);
    state->preparing = false;
    state->done = index;
}

void BenchmarkHub::clear_cancel_slot() {
    if (cancel_slot_.is_poisoned()) return;
    // The temporary lock is dropped at the end of this statement, so release and abandon do not
    // hold the slot while they take the state lock. try_claim nests the two as state first, then
    // slot; taking them the other way round elsewhere could deadlock.
    cancel_slot_.lock(slot_label)->reset();
}

// Ends a claimed run. A success replaces last_run and clears the error; a failure sets the error
// but leaves last_run and done alone, so the previous good result stays visible.
void BenchmarkHub::release(const std::expected<BenchmarkRun, std::string>& result) {
    clear_cancel_slot();
    if (state_.is_poisoned()) return;
    auto state = state_.lock(state_label);
    state->running = false;
    state->preparing = false;
    state->volume.reset();
    if (result) {
        state->done = result->measurements.size();
        state->last_run = *result;
        state->error.reset();
    } else {
        state->error = result.error();
    }
}

// Counterpart of release for a claim whose job never started. It frees the hub and records the
// text without needing a result.
void BenchmarkHub::abandon(std::string text) {
    clear_cancel_slot();
    if (state_.is_poisoned()) return;
    auto state = state_.lock(state_label);
    state->running = false;
    state->preparing = false;
    state->volume.reset();
    state->error = std::move(text);
}

// The test of running and its setting happen under one lock, so of two simultaneous callers only
// one gets the claim. A poisoned state is answered as already running, which blocks new runs.
std::expected<void, std::string> BenchmarkHub::try_claim(const std::string& volume, std::uint64_t total,
                                                         const Cancellation& cancel) {
    if (state_.is_poisoned()) return std::unexpected(already_running());
    auto state = state_.lock(state_label);
    if (state->running) return std::unexpected(already_running());
    state->running = true;
    state->preparing = true;
    state->volume = volume;
    state->done = 0;
    state->total = total;
    state->error.reset();
    // Still under the state lock: a cancel can never find an older flag.
    if (!cancel_slot_.is_poisoned()) *cancel_slot_.lock(slot_label) = cancel;
    return {};
}

// ---- volumes and claiming ---------------------------------------------------

std::expected<std::vector<VolumeView>, std::string> describe_volumes(const RunContext& context) {
    if (!context.platform)
        return std::unexpected(kalvera_platform::error::PlatformError{
            kalvera_platform::error::PlatformError::NotAvailable{
                "volumes", {}}}.message());
    auto volumes = context.platform->volumes();
    if (!volumes) return std::unexpected(volumes.error().message());
    std::vector<VolumeView> out;
    out.reserve(volumes->size());
    for (auto& facts : *volumes) {
        VolumeView view;
        // The first device with the same instance id wins. Without a match the device fields stay
        // empty, yet the volume can still be marked eligible; claim turns such a volume down
        // separately.
        if (facts.usb_instance_id) {
            for (const auto& entry : context.devices)
                if (entry.instance_id == *facts.usb_instance_id) {
                    view.device_id = entry.device_id;
                    view.device_name = entry.name;
                    break;
                }
        }
        view.reason = kalvera_benchmark::safety::ineligible_reason(facts);
        view.eligible = !facts.is_system_drive && facts.usb_instance_id.has_value();
        // Moved last, because the reason and the eligibility above still read the facts.
        view.facts = std::move(facts);
        out.push_back(std::move(view));
    }
    return out;
}

// Checks existence, safety and device assignment before touching the hub, so a refusal at any of
// those steps leaves the hub's state as it was. Volumes are queried afresh here, not taken from an
// earlier listing.
std::expected<ClaimedRun, std::string> claim(const RunContext& context, BenchmarkHub& hub, const std::string& volume,
                                             const BenchmarkPlan& plan) {
    auto views = describe_volumes(context);
    if (!views) return std::unexpected(std::move(views.error()));
    // Points into views, which must stay alive and unchanged until the claim has been built.
    const VolumeView* chosen = nullptr;
    for (const auto& view : *views)
        if (view.facts.volume == volume) {
            chosen = &view;
            break;
        }
    if (!chosen)
        return std::unexpected(
            fmt::format(fmt::runtime(kalvera_i18n::pick("{} gibt es nicht.", "{} does not exist.")), volume));
    if (auto refusal = kalvera_benchmark::safety::check(chosen->facts, plan))
        return std::unexpected(refusal->message());
    if (!chosen->device_id)
        return std::unexpected(fmt::format(
            fmt::runtime(kalvera_i18n::pick("{} ist keinem Ger\u00e4t zugeordnet.", "{} is not assigned to a device.")),
            volume));
    Cancellation cancel;
    // The number of plan points becomes the total that progress is counted against. Nothing after
    // this step can refuse, so no claim is left behind by an error return.
    if (auto claimed = hub.try_claim(chosen->facts.volume, plan.points().size(), cancel); !claimed)
        return std::unexpected(std::move(claimed.error()));
    return ClaimedRun{chosen->facts, *chosen->device_id, cancel};
}

// ---- the run ------------------------------------------------------------------

namespace {

std::expected<BenchmarkRun, kalvera_benchmark::safety::BenchmarkError> measure(const RunContext& context,
                                                                               BenchmarkHub& hub,
                                                                               const ClaimedRun& claimed,
                                                                               const BenchmarkPlan& plan,
                                                                               std::int64_t started_at_ms) {
    using kalvera_benchmark::safety::BenchmarkError;
    const auto& volume = claimed.facts.volume;
    // Clears a leftover from an earlier run before the new test file is created on the same
    // volume.
    context.platform->remove_stale_test_file(volume);
    auto created = context.platform->create_test_file(volume, plan.file_bytes, claimed.cancel);
    if (!created) {
        // Asked before the creation error is translated, so a creation that fails after a cancel
        // is reported as cancelled and not as a failed open.
        if (claimed.cancel.is_cancelled()) return std::unexpected(BenchmarkError::Cancelled{});
        return std::unexpected(created.error().into_benchmark_error(kalvera_i18n::pick("\u00d6ffnen", "Open"), volume));
    }
    // The file is closed and removed when `created` goes, whatever the outcome.
    const auto origin = std::chrono::steady_clock::now();
    // Whole milliseconds since the test file was ready, so its creation does not count towards the
    // duration. The steady clock ignores wall clock changes, and fractions are cut off: 1999.9 ms
    // reads as 1999.
    const io::ClockFn clock = [origin] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin).count();
        return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
    };
    auto measurements = io::measure_plan(*created->file, volume, plan, clock, claimed.cancel,
                                         [&hub](std::size_t index) { hub.progress(index); });
    const std::uint64_t duration = clock();
    if (!measurements) return std::unexpected(std::move(measurements.error()));

    BenchmarkRun run;
    run.device_id = claimed.device_id;
    run.volume = claimed.facts.volume;
    run.label = claimed.facts.label;
    run.started_at_ms = started_at_ms;
    run.duration_ms = duration;
    // Looks the link rate up again by device id. It stays empty if the device is not listed or its
    // speed is unknown.
    for (const auto& entry : context.devices)
        if (entry.device_id == claimed.device_id) {
            run.link_bits_per_s = entry.link_bits_per_s;
            break;
        }
    run.wrote = plan.writes();
    run.measurements = std::move(*measurements);
    run.cache_bypassed = created->cache_bypassed;
    // Comes after the link rate and the measurements have been filled in on the run.
    kalvera_benchmark::mark_link_ceiling(run);
    return run;
}

}  // namespace

// Executes a claimed run and releases the hub on both the error and the success path. By then
// measure has returned and its test file is gone, so the next claim cannot overlap with it. A
// missing platform is reported as a removed device.
std::expected<BenchmarkRun, std::string> run(const RunContext& context, BenchmarkHub& hub, const ClaimedRun& claimed,
                                             const BenchmarkPlan& plan, std::int64_t started_at_ms) {
    auto result = context.platform ? measure(context, hub, claimed, plan, started_at_ms)
                                   : std::unexpected(kalvera_benchmark::safety::BenchmarkError{
                                         kalvera_benchmark::safety::BenchmarkError::DeviceRemoved{}});
    if (!result) {
        const std::string text = result.error().message();
        kLog.warn("Benchmark fehlgeschlagen", {{"volume", claimed.facts.volume}, {"error", text}});
        hub.release(std::unexpected(text));
        return std::unexpected(text);
    }
    // Persisting comes before the release, so the hub still counts as running until it has
    // returned. The release gets a copy, which leaves the result intact for the final move.
    persist(context.writer, *result);
    hub.release(*result);
    return std::move(*result);
}

// Returns nothing on success and the system's text when no thread could be created.
std::optional<std::string> spawn_benchmark_thread(std::function<void()> job) {
    try {
        std::thread worker([job = std::move(job)] {
            // Linux limits thread names to 15 characters plus the terminator, and this name uses
            // all 15; a longer one would be rejected and not set.
            pthread_setname_np(pthread_self(), "kalvera-benchma");
            job();
        });
        // Nobody joins the worker, and destroying a thread object that is still joinable would
        // terminate the process.
        worker.detach();
        return std::nullopt;
    } catch (const std::system_error& e) {
        return std::string(e.what());
    }
}

std::expected<BenchmarkState, std::string> start(RunContext context, const std::shared_ptr<BenchmarkHub>& hub,
                                                 const std::string& volume, const BenchmarkPlan& plan,
                                                 std::int64_t started_at_ms, const Spawner& spawner) {
    // An early answer that spares the volume query. The binding decision is made in try_claim,
    // since another start may get in between.
    if (hub->view().running) return std::unexpected(already_running());
    auto claimed = claim(context, *hub, volume, plan);
    if (!claimed) return std::unexpected(std::move(claimed.error()));
    // The state the start made, taken before the thread runs: a short run may
    // already be over by the time the caller reads the answer.
    BenchmarkState started = hub->view();
    // The job owns its context, claim and plan, and its shared pointer keeps the hub alive after
    // the caller has returned. The context may be moved only now, as claim needed it above.
    auto job = [context = std::move(context), hub, claimed = std::move(*claimed), plan, started_at_ms] {
        auto outcome = run(context, *hub, claimed, plan, started_at_ms);
        if (!outcome) kLog.warn("Benchmark beendet", {{"error", outcome.error()}});
    };
    if (auto failure = spawner(std::move(job))) {
        std::string text = fmt::format(
            fmt::runtime(kalvera_i18n::pick("Messung nicht startbar: {}", "The measurement could not be started: {}")),
            *failure);
        // The claim is already held and no job will release it, so without this the hub would
        // refuse every later start.
        hub->abandon(text);
        return std::unexpected(std::move(text));
    }
    return started;
}

std::int64_t now_ms() noexcept {
    const auto ns = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ns).count();
    // A system clock set before 1970 gives a negative count, which becomes 0.
    if (ms < 0) return 0;
    return static_cast<std::int64_t>(ms);
}

}  // namespace kalvera::benchmark
