#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "kalvera/bridge/dispatcher.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_storage/writer/storage_writer.hpp"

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

// Stores the settings rows of the commands that answer only once their row is
// committed. The commands' thread hands a row over and goes on with the next
// command; the thread "kalvera-settings" queues the rows to the writer in the
// order they came (a later value of a key never overtakes an earlier one) and
// answers each command with its own row's outcome when the writer gives it.
// There is no limit but the end of the saver: a row still waiting behind a
// long write is never reported as lost, and one the database refused is never
// reported as saved.
class SettingsSaver {
public:
    SettingsSaver();
    ~SettingsSaver();  // answers nothing more: the callers learn their calls were abandoned
    SettingsSaver(const SettingsSaver&) = delete;
    SettingsSaver& operator=(const SettingsSaver&) = delete;

    void save(kalvera_storage::writer::StorageWriter writer, std::string key, std::string value,
              bridge::Responder responder);

private:
    struct Row {
        kalvera_storage::writer::StorageWriter writer;
        std::string key;
        std::string value;
        bridge::Responder responder;
    };
    void run(const std::stop_token& stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Row> rows_;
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
    SettingsSaver settings;
    // Last: its thread ends first, so no job runs on a handler being taken apart.
    SerialExecutor serial;

    [[nodiscard]] std::int64_t now_ms() const { return clock(); }
};

}  // namespace kalvera::commands
