#include "kalvera/commands/handler.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "commands/args.hpp"
#include "commands/call.hpp"
#include "commands/handler_impl.hpp"
#include "commands/log.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/logging/log.hpp"

namespace kalvera::commands {

namespace {

std::int64_t system_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string unexpected_end(std::string_view cause) {
    return with_cause("Der Vorgang brach unerwartet ab: ", "The operation ended unexpectedly: ", cause);
}

// Binds and runs one call on the thread it was handed to; answers exactly once.
void run_call(CommandHandler::Impl& impl, const CommandInfo& info, const std::string& arguments,
              bridge::Responder& responder) {
    try {
        if (info.binds == Binds::State && !impl.state) {
            responder.reject(fmt::format("state not managed for field `state` on command `{}`", info.name));
            return;
        }
        const Body body = body_of(info.name);
        const Args args(info.name, arguments, info.args);
        Call call{info.name, args, impl.state, impl, &responder};
        auto reply = body(call);
        if (!responder.pending()) return;  // the body answers later
        if (!reply.ok) {
            kLog.debug("Befehl abgelehnt", {{"command", info.name}});
        }
        responder.reply(std::move(reply));
    } catch (const BindError& error) {
        responder.reject(error.what());
    } catch (const Refusal& refusal) {
        responder.reject(refusal.what());
    } catch (const std::exception& error) {
        responder.reject(unexpected_end(error.what()));
    } catch (...) {
        responder.reject(unexpected_end("unknown exception"));
    }
}

}  // namespace

state::AppState& Call::app() const {
    if (!state) {
        throw Refusal(std::string(
            kalvera_i18n::pick("Anwendungszustand nicht verfügbar.", "Application state is not available.")));
    }
    return *state;
}

void ChannelOutlet::attach(bridge::ChannelSink* sink) {
    std::lock_guard lock(mutex_);
    sink_ = sink;
}

bool ChannelOutlet::send(bridge::ChannelId id, std::string message) {
    std::lock_guard lock(mutex_);
    if (sink_ == nullptr) return false;
    return sink_->send(id, std::move(message));
}

SerialExecutor::SerialExecutor() {
    thread_ = std::jthread([this](const std::stop_token& stop) {
        runtime::name_current_thread("kalvera-commands");
        for (;;) {
            std::move_only_function<void()> job;
            {
                std::unique_lock lock(mutex_);
                if (!wake_.wait(lock, stop, [&] { return !jobs_.empty(); })) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    });
}

SerialExecutor::~SerialExecutor() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    std::deque<std::move_only_function<void()>> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(jobs_);
    }
    // Dropping a job drops its responder: the caller learns it was abandoned.
}

void SerialExecutor::post(std::move_only_function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

SettingsSaver::SettingsSaver() {
    thread_ = std::jthread([this](const std::stop_token& stop) {
        runtime::name_current_thread("kalvera-settings");
        run(stop);
    });
}

SettingsSaver::~SettingsSaver() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void SettingsSaver::save(kalvera_storage::writer::StorageWriter writer, std::string key, std::string value,
                         bridge::Responder responder) {
    {
        std::lock_guard lock(mutex_);
        rows_.push_back(Row{std::move(writer), std::move(key), std::move(value), std::move(responder)});
    }
    wake_.notify_one();
}

void SettingsSaver::run(const std::stop_token& stop) {
    namespace writer = kalvera_storage::writer;
    // How often a wait for the writer looks whether the saver is ending.
    constexpr std::chrono::milliseconds kStopCheck{200};
    struct Queued {
        writer::ReplyReceiver<writer::WriteResult> answer;
        bridge::Responder responder;
    };
    for (;;) {
        std::deque<Row> taken;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [&] { return !rows_.empty(); })) return;
            taken.swap(rows_);
        }
        // Everything that came meanwhile goes to the writer at once, in order;
        // the answers follow in the same order, as the writer commits.
        std::vector<Queued> queued;
        queued.reserve(taken.size());
        for (auto& row : taken) {
            auto [reply, answer] = writer::make_reply<writer::WriteResult>();
            if (auto sent = row.writer.send_blocking(
                    writer::WriteOp::SetSetting{std::move(row.key), std::move(row.value), std::move(reply)});
                !sent) {
                row.responder.reject(sent.error().message());
                continue;
            }
            queued.push_back(Queued{std::move(answer), std::move(row.responder)});
        }
        for (auto& entry : queued) {
            while (!entry.answer.wait_for(kStopCheck)) {
                if (stop.stop_requested()) return;
            }
            auto result = entry.answer.wait();
            if (!result) {
                entry.responder.reject(kalvera_storage::StorageError::closed().message());
            } else if (!*result) {
                entry.responder.reject(result->error().message());
            } else {
                entry.responder.answer("null");
            }
        }
    }
}

CommandHandler::CommandHandler(std::shared_ptr<state::AppState> state, HandlerOptions options)
    : impl_(std::make_shared<Impl>()) {
    if (options.runtime == nullptr) throw std::logic_error("a command handler needs a runtime");
    impl_->state = std::move(state);
    impl_->runtime = options.runtime;
    impl_->clock = options.clock ? std::move(options.clock) : std::function<std::int64_t()>(system_now_ms);
}

CommandHandler::~CommandHandler() { impl_->outlet->attach(nullptr); }

void CommandHandler::attach_channels(bridge::ChannelSink* sink) { impl_->outlet->attach(sink); }

kalvera_platform::sync::LatestValue<bool>& CommandHandler::window_visible() noexcept { return impl_->visible; }

void CommandHandler::invoke(std::string_view name, std::string arguments, bridge::Responder responder) {
    // The name is matched before anything of the arguments is read.
    const CommandInfo* info = find_command(name);
    if (info == nullptr) {
        responder.reject(fmt::format("Command {} not found", name));
        return;
    }
    if (info->kind == Kind::Handler || info->kind == Kind::Sync) {
        impl_->serial.post(
            [impl = impl_.get(), info, arguments = std::move(arguments), responder = std::move(responder)]() mutable {
                run_call(*impl, *info, arguments, responder);
            });
        return;
    }
    // Each caller's calls of one command queue in a lane of their own, so that
    // a script flooding the bridge with one command does not hold back the
    // window page's call of the same command.
    const std::string client = responder.client();
    std::string lane = client.empty() ? std::string(info->name) : fmt::format("{} from {}", info->name, client);
    // std::function needs a copyable job: the call's parts travel in a shared box.
    struct Job {
        std::shared_ptr<Impl> impl;
        const CommandInfo* info;
        std::string arguments;
        bridge::Responder responder;
    };
    auto job = std::make_shared<Job>(Job{impl_, info, std::move(arguments), std::move(responder)});
    auto work = [job] { run_call(*job->impl, *job->info, job->arguments, job->responder); };
    // Asynchronous bodies wait (on the database, the network, the window's
    // loop for a print or a dialog): they run on the runtime's pool of command
    // bodies, apart from the program's own work, with a bound per command and
    // caller so that many calls of one command do not hold back the others.
    impl_->runtime->run_command(lane, std::move(work));
}

}  // namespace kalvera::commands
