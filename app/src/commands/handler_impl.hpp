#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "kalvera/commands/handler.hpp"
#include "kalvera/state/app_state.hpp"

namespace kalvera::commands {

// Runs jobs one after another on the thread "kalvera-commands".
class SerialExecutor {
public:
    SerialExecutor();
    ~SerialExecutor();  // drops what has not started
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    void post(std::move_only_function<void()> job);

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::move_only_function<void()>> jobs_;
    std::jthread thread_;
};

struct CommandHandler::Impl {
    std::shared_ptr<state::AppState> state;
    runtime::Runtime* runtime = nullptr;
    std::function<std::int64_t()> clock;
    std::shared_ptr<ChannelOutlet> outlet = std::make_shared<ChannelOutlet>();
    kalvera_platform::sync::LatestValue<bool> visible{true};
    // The device rows' JSON of the snapshot they were made from: a snapshot
    // never changes once published, so its rows are written once.
    std::mutex rows_mutex;
    std::weak_ptr<const kalvera_platform::types::topology::BusSnapshot> rows_of;
    std::string rows_json;
    SerialExecutor serial;

    [[nodiscard]] std::int64_t now_ms() const { return clock(); }
};

}  // namespace kalvera::commands
