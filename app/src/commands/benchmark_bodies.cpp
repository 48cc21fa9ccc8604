// The command bodies of the disk benchmark: each one call on the benchmark
// coordinator the application state holds.

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "commands/call.hpp"
#include "commands/handler_impl.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_benchmark/coordinator.hpp"
#include "kalvera_benchmark/plan_json.hpp"
#include "kalvera_benchmark/results.hpp"

namespace kalvera::commands {

namespace {

using bridge::CommandReply;

CommandReply benchmark_volumes(Call& call) {
    auto volumes = benchmark::describe_volumes(call.state->benchmark_context());
    if (!volumes) return refuse(volumes.error());
    return answer(*volumes);
}

CommandReply benchmark_start(Call& call) {
    const std::string volume = call.args.text("volume");
    auto plan = kalvera_benchmark::safety::read_plan(call.args.value("plan"));
    if (!plan) call.args.fail("plan", plan.error().message);
    // The run's start time, taken once when the body starts.
    const std::int64_t started_at_ms = std::max<std::int64_t>(call.handler.now_ms(), 0);
    auto started =
        benchmark::start(call.state->benchmark_context(), call.state->benchmark(), volume, *plan, started_at_ms);
    if (!started) return refuse(started.error());
    return answer(*started);
}

CommandReply benchmark_state(Call& call) { return answer(call.state->benchmark()->view()); }

CommandReply benchmark_cancel(Call& call) { return answer(call.state->benchmark()->cancel()); }

CommandReply benchmark_history(Call& call) {
    const std::string device_id = call.args.text("deviceId");
    const std::uint64_t limit = call.args.opt_u64("limit").value_or(kalvera::benchmark::default_history_limit);
    const auto& storage = call.state->storage();
    return answer(benchmark::history(storage ? &storage->reader : nullptr, device_id, limit));
}

}  // namespace

Body benchmark_body_of(std::string_view name) noexcept {
    static const std::unordered_map<std::string_view, Body> table{
        {"benchmark_volumes", benchmark_volumes}, {"benchmark_start", benchmark_start},
        {"benchmark_state", benchmark_state},     {"benchmark_cancel", benchmark_cancel},
        {"benchmark_history", benchmark_history},
    };
    const auto found = table.find(name);
    return found == table.end() ? nullptr : found->second;
}

}  // namespace kalvera::commands
