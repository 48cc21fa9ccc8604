#pragma once

// Calling a command as the transports do and waiting for its one answer: what the
// command tests share.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "kalvera/bridge/dispatcher.hpp"
#include "kalvera/commands/handler.hpp"

namespace kalvera::testing {

// Receives the one answer of an invocation; a missing answer after the wait
// reads as the rejection "<no answer>".
class ReplyCollector final : public bridge::ReplyTarget {
public:
    void deliver(bridge::CommandReply reply) override {
        delivered_ = true;
        promise_.set_value(std::move(reply));
    }
    void abandon() override {
        delivered_ = true;
        promise_.set_value(bridge::CommandReply{false, "\"<abandoned>\""});
    }
    // True once an answer came (or the call was abandoned).
    [[nodiscard]] bool ready() const { return delivered_.load(); }
    bridge::CommandReply get(std::chrono::seconds wait = std::chrono::seconds(30)) {
        auto future = promise_.get_future();
        if (future.wait_for(wait) != std::future_status::ready) return bridge::CommandReply{false, "\"<no answer>\""};
        return future.get();
    }

private:
    std::promise<bridge::CommandReply> promise_;
    std::atomic<bool> delivered_{false};
};

// Invokes `name` with the JSON arguments and waits for its answer.
inline bridge::CommandReply call(commands::CommandHandler& handler, std::string_view name, std::string args = "{}") {
    auto target = std::make_shared<ReplyCollector>();
    handler.invoke(name, std::move(args), bridge::Responder(target));
    return target->get();
}

}  // namespace kalvera::testing
