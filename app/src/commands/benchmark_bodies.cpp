// The command bodies of the disk benchmark: each one call on the benchmark
// coordinator the application state holds.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "commands/call.hpp"
#include "commands/handler_impl.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_benchmark/coordinator.hpp"
#include "kalvera_benchmark/plan_json.hpp"
#include "kalvera_benchmark/results.hpp"

namespace kalvera::commands {

namespace {

using bridge::CommandReply;
using kalvera_benchmark::platform::BenchmarkPlatform;

// A measurement handed to the runtime's blocking pool, where the quit's bound
// covers it: the quit cancels it as the page's cancel does, and when the
// process ends before the run does, its test file goes with it. Work the pool
// drops at its stop never runs: the claim is let go then.
class RuntimeRun {
public:
    RuntimeRun(std::function<void()> job, std::shared_ptr<benchmark::BenchmarkHub> hub,
               std::shared_ptr<const BenchmarkPlatform> platform, std::string volume, std::stop_token quit)
        : job_(std::move(job)),
          hub_(std::move(hub)),
          platform_(std::move(platform)),
          volume_(std::move(volume)),
          quit_(std::move(quit)) {}
    RuntimeRun(const RuntimeRun&) = delete;
    RuntimeRun& operator=(const RuntimeRun&) = delete;
    ~RuntimeRun() {
        if (!ran_)
            hub_->abandon(
                kalvera_benchmark::safety::BenchmarkError{kalvera_benchmark::safety::BenchmarkError::Cancelled{}}
                    .message());
    }

    void operator()() {
        ran_ = true;
        runtime::name_current_thread("kalvera-benchmark");
        {
            const std::stop_callback on_quit(quit_, [hub = hub_] { (void)hub->cancel(); });
            const runtime::AbandonAction leave_no_test_file([platform = platform_, volume = volume_] {
                if (platform) platform->remove_stale_test_file(volume);
            });
            job_();
        }
        runtime::name_current_thread("kalvera-blocking");
    }

private:
    std::function<void()> job_;
    std::shared_ptr<benchmark::BenchmarkHub> hub_;
    std::shared_ptr<const BenchmarkPlatform> platform_;
    std::string volume_;
    std::stop_token quit_;
    bool ran_ = false;
};

benchmark::Spawner spawner_for(Call& call, std::shared_ptr<const BenchmarkPlatform> platform, std::string volume) {
    runtime::Runtime* runtime = call.handler.runtime;
    return [runtime, hub = call.state->benchmark(), platform = std::move(platform),
            volume = std::move(volume)](std::function<void()> job) -> std::optional<std::string> {
        auto run = std::make_shared<RuntimeRun>(std::move(job), hub, platform, volume, runtime->stop_token());
        runtime->run_blocking([run] { (*run)(); });
        return std::nullopt;
    };
}

}  // namespace

CommandReply bodies::benchmark_volumes(Call& call) {
    auto volumes = benchmark::describe_volumes(call.state->benchmark_context());
    if (!volumes) return refuse(volumes.error());
    return answer(*volumes);
}

CommandReply bodies::benchmark_start(Call& call) {
    const std::string volume = call.args.text("volume");
    auto plan = kalvera_benchmark::safety::read_plan(call.args.value("plan"));
    if (!plan) call.args.fail("plan", plan.error().message);
    // The run's start time, taken once when the body starts.
    const std::int64_t started_at_ms = std::max<std::int64_t>(call.handler.now_ms(), 0);
    auto context = call.state->benchmark_context();
    auto spawner = spawner_for(call, context.platform, volume);
    auto started = benchmark::start(std::move(context), call.state->benchmark(), volume, *plan, started_at_ms, spawner);
    if (!started) return refuse(started.error());
    return answer(*started);
}

CommandReply bodies::benchmark_state(Call& call) { return answer(call.state->benchmark()->view()); }

CommandReply bodies::benchmark_cancel(Call& call) { return answer(call.state->benchmark()->cancel()); }

CommandReply bodies::benchmark_history(Call& call) {
    const std::string device_id = call.args.text("deviceId");
    const std::uint64_t limit = call.args.opt_u64("limit").value_or(kalvera::benchmark::default_history_limit);
    const auto& storage = call.state->storage();
    return answer(benchmark::history(storage ? &storage->reader : nullptr, device_id, limit));
}

}  // namespace kalvera::commands
