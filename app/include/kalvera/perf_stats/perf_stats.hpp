#pragma once

// Performance statistics of the whole process: for a fixed table of span
// names, the last 256 durations in microseconds, how many were recorded and
// the worst one ever. The span layer installed at start feeds them from the
// spans of the running program; the cold start is measured from the start of
// the process to the page's first paint.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/logging/span.hpp"

namespace kalvera::perf_stats {

inline constexpr std::size_t kRingCapacity = 256;

// The measured names, in the order of the report.
inline constexpr std::array<std::string_view, 9> kSpanNames{
    "app.cold_start",   "scan.full_snapshot", "scan.partial_rescan", "event.to_ui",        "ipc.frame_encode",
    "etw.decode_batch", "db.write_batch",     "poll.power_data",     "poll.perf_counters",
};

// The table's own entry for a name (byte-equal), none for any other name.
[[nodiscard]] std::optional<std::string_view> table_name(std::string_view name) noexcept;

// The budget of a span in microseconds; none for spans without one.
[[nodiscard]] std::optional<std::uint64_t> budget_us(std::string_view name) noexcept;

struct SpanStats {
    std::string_view name;
    std::uint64_t count = 0;
    std::uint64_t p50_us = 0;
    std::uint64_t p95_us = 0;
    std::uint64_t max_us = 0;
    std::uint64_t worst_ever_us = 0;
    std::uint64_t samples = 0;
    std::optional<std::uint64_t> budget_us;
    bool over_budget = false;

    friend bool operator==(const SpanStats&, const SpanStats&) = default;
};

template <class Sink>
void write_json(Sink& sink, const SpanStats& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "name", value.name);
    json::field(sink, "count", value.count);
    json::field(sink, "p50Us", value.p50_us);
    json::field(sink, "p95Us", value.p95_us);
    json::field(sink, "maxUs", value.max_us);
    json::field(sink, "worstEverUs", value.worst_ever_us);
    json::field(sink, "samples", value.samples);
    json::field(sink, "budgetUs", value.budget_us);
    json::field(sink, "overBudget", value.over_budget);
    sink.end_object();
}

// The index of the p-th percentile (nearest rank) among n sorted values: the
// rank n × p / 100 rounded up, minus one, kept within 0 … n − 1. n > 0.
[[nodiscard]] std::size_t percentile_index(std::size_t n, unsigned percent) noexcept;

// The durations of one span.
class Ring {
public:
    void push(std::uint64_t micros) noexcept;
    [[nodiscard]] SpanStats stats(std::string_view name) const;

    // In slot order (not time order once the ring has wrapped).
    [[nodiscard]] const std::vector<std::uint64_t>& samples() const noexcept { return samples_; }
    [[nodiscard]] std::size_t next() const noexcept { return next_; }

private:
    std::vector<std::uint64_t> samples_;
    std::size_t next_ = 0;  // the slot the next duration overwrites once full
    std::uint64_t count_ = 0;
    std::uint64_t worst_ = 0;
};

class Store {
public:
    // One duration; a name outside the table is only counted.
    void record(std::string_view name, std::uint64_t micros);
    // One entry per table name, in table order.
    [[nodiscard]] std::vector<SpanStats> snapshot() const;
    [[nodiscard]] std::uint64_t unknown_spans() const;
    void reset();
    // A copy of one span's ring (tests); none when it holds nothing.
    [[nodiscard]] std::optional<Ring> ring(std::string_view name) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string_view, Ring> rings_;  // keyed by the table's own names
    std::uint64_t unknown_ = 0;
};

// The cold-start measurement: marked once, finished or given up once.
class ColdStart {
public:
    using Instant = std::chrono::steady_clock::time_point;

    void mark(Instant now);
    void abandon();
    // Ends the measurement at `now`: up to 60 s after the mark it is recorded
    // in `store` as "app.cold_start" and its whole milliseconds are answered;
    // longer is discarded with a log record. None without a mark.
    std::optional<std::uint64_t> finish(Instant now, Store& store);

private:
    std::mutex mutex_;
    std::optional<Instant> mark_;
};

// The process's statistics and cold-start mark.
[[nodiscard]] Store& store();
void record(std::string_view name, std::uint64_t micros);
[[nodiscard]] std::vector<SpanStats> snapshot();
[[nodiscard]] std::uint64_t unknown_spans();
void reset();
void mark_process_start();
void abandon_cold_start();
std::optional<std::uint64_t> finish_cold_start();

// Times the spans whose names are in the table, whatever the log filter.
class PerfStatsLayer final : public kalvera_platform::logging::SpanLayer {
public:
    explicit PerfStatsLayer(Store& target) : target_(&target) {}
    [[nodiscard]] bool on_new_span(std::string_view name) override;
    void on_close(std::string_view name, std::uint64_t micros) override;

private:
    Store* target_;
};

// Installs the layer that feeds the process's statistics (once; later calls
// change nothing).
void install_layer();

}  // namespace kalvera::perf_stats
