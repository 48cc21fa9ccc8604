#pragma once

// The events channel as the benches that plug the laptop's memory stick in
// see it: counts the messages that mention the stick, and waits for the next.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "kalvera/bridge/channels.hpp"

namespace kalvera_bench {

class StickChannel final : public kalvera::bridge::ChannelSink {
public:
    bool send(kalvera::bridge::ChannelId, std::string message) override {
        if (message.find("Flash Drive") == std::string::npos) return true;
        {
            std::lock_guard lock(mutex_);
            ++seen_;
        }
        changed_.notify_all();
        return true;
    }
    [[nodiscard]] std::uint64_t seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    bool wait_beyond(std::uint64_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return seen_ > count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t seen_ = 0;
};

}  // namespace kalvera_bench
