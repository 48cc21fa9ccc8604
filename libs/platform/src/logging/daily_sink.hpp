#pragma once

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>

#include "kalvera_platform/logging/daily_log.hpp"

namespace kalvera_platform::logging {

// Hands each formatted record to the daily log file. A record that cannot be
// written is dropped: there is nowhere left to report it.
class DailySink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit DailySink(std::shared_ptr<DailyLog> log) : log_(std::move(log)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t text;
        formatter_->format(msg, text);
        auto writer = log_->make_writer();
        (void)writer.write_all(std::span<const char>(text.data(), text.size()));
    }
    void flush_() override {}  // every record is written straight to the file

private:
    std::shared_ptr<DailyLog> log_;
};

}  // namespace kalvera_platform::logging
