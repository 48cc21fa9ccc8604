/*
 * Collects how long named spans take and condenses them into percentiles, compared with a budget
 * where one is set. A time enters through the logging layer or a direct call, is checked against a
 * fixed table of names and lands in the ring of its name; a snapshot sorts copies of the rings.
 * The cold start is measured apart, from a mark to its finish, and then recorded like any other
 * span. One store and one cold start serve the whole process, each behind its own mutex.
 */
#include "kalvera/perf_stats/perf_stats.hpp"

#include <algorithm>
#include <limits>

#include "kalvera_platform/logging/log.hpp"

namespace kalvera::perf_stats {

namespace {

namespace logging = kalvera_platform::logging;

constexpr logging::Logger kLog{"kalvera::perf_stats"};
constexpr auto kLongestColdStart = std::chrono::seconds(60);

std::uint64_t saturating_increment(std::uint64_t value) {
    return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

}  // namespace

std::optional<std::string_view> table_name(std::string_view name) noexcept {
    // Returns the table's entry and not the caller's text, so a key made from it does not depend
    // on the caller's buffer.
    for (const std::string_view entry : kSpanNames) {
        if (entry.size() == name.size() && entry == name) return entry;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> budget_us(std::string_view name) noexcept {
    if (name == "event.to_ui") return 250'000;
    if (name == "app.cold_start") return 1'500'000;
    if (name == "scan.full_snapshot" || name == "scan.partial_rescan") return 400'000;
    return std::nullopt;
}

std::size_t percentile_index(std::size_t n, unsigned percent) noexcept {
    if (n == 0) return 0;
    // Rounds the rank up and then counts from zero. With 10 samples, 95 percent gives 1049 / 100 =
    // 10 and so index 9; 50 percent gives 599 / 100 = 5 and index 4.
    const std::size_t rank = (n * percent + 99) / 100;
    return std::min(rank == 0 ? 0 : rank - 1, n - 1);
}

void Ring::push(std::uint64_t micros) noexcept {
    // The count and the worst value cover every push, also those whose samples have since been
    // overwritten.
    count_ = saturating_increment(count_);
    worst_ = std::max(worst_, micros);
    if (samples_.size() < kRingCapacity) {
        if (samples_.capacity() == 0) samples_.reserve(kRingCapacity);
        samples_.push_back(micros);
    } else {
        // The ring is full: the new sample replaces an old one, and the index returns to 0 after
        // the last slot.
        samples_[next_] = micros;
        next_ = (next_ + 1) % kRingCapacity;
    }
}

SpanStats Ring::stats(std::string_view name) const {
    SpanStats out;
    out.name = name;
    // Sorts a copy, because push relies on the order in which the samples lie in the ring.
    std::vector<std::uint64_t> sorted = samples_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    if (n > 0) {
        out.p50_us = sorted[percentile_index(n, 50)];
        out.p95_us = sorted[percentile_index(n, 95)];
        out.max_us = sorted[n - 1];
    }
    out.budget_us = budget_us(name);
    // Exactly on budget is not over it: a 95th percentile of 400'000 against 400'000 stays false.
    // Without samples it is false too.
    out.over_budget = out.budget_us && n > 0 && out.p95_us > *out.budget_us;
    out.count = count_;
    out.worst_ever_us = worst_;
    out.samples = n;
    return out;
}

void Store::record(std::string_view name, std::uint64_t micros) {
    const auto entry = table_name(name);
    if (!entry) {
        {
            // The inner block releases the mutex before the log call.
            std::lock_guard lock(mutex_);
            unknown_ = saturating_increment(unknown_);
        }
        kLog.debug("unbekannter Span-Name, nicht gemessen", {{"span", name}});
        return;
    }
    std::lock_guard lock(mutex_);
    // The first sample of a name creates its ring; until then snapshot shows the name with an
    // empty row.
    rings_[*entry].push(micros);
}

std::vector<SpanStats> Store::snapshot() const {
    // Held for all rows, so they describe the same moment.
    std::lock_guard lock(mutex_);
    std::vector<SpanStats> out;
    out.reserve(kSpanNames.size());
    for (const std::string_view name : kSpanNames) {
        if (const auto found = rings_.find(name); found != rings_.end()) {
            out.push_back(found->second.stats(name));
        } else {
            SpanStats empty;
            empty.name = name;
            empty.budget_us = budget_us(name);
            out.push_back(empty);
        }
    }
    return out;
}

std::uint64_t Store::unknown_spans() const {
    std::lock_guard lock(mutex_);
    return unknown_;
}

void Store::reset() {
    std::lock_guard lock(mutex_);
    rings_.clear();
    unknown_ = 0;
}

std::optional<Ring> Store::ring(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const auto found = rings_.find(name);
    if (found == rings_.end()) return std::nullopt;
    return found->second;
}

void ColdStart::mark(Instant now) {
    std::lock_guard lock(mutex_);
    mark_ = now;
}

void ColdStart::abandon() {
    std::lock_guard lock(mutex_);
    mark_.reset();
}

std::optional<std::uint64_t> ColdStart::finish(Instant now, Store& target) {
    Instant started;
    {
        // Taking and clearing the mark under one lock lets a single call finish a start; a second
        // one finds no mark. The lock ends before the store takes its own.
        std::lock_guard lock(mutex_);
        if (!mark_) return std::nullopt;
        started = *mark_;
        mark_.reset();
    }
    const auto elapsed = now - started;
    // Exactly 60 seconds still counts. The mark is already cleared, so a discarded start cannot be
    // finished later.
    if (elapsed > kLongestColdStart) {
        kLog.info("Kaltstartmessung verworfen — so lange dauert kein Start; vermutlich war der Bildschirm gesperrt",
                  {{"seconds", std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()}});
        return std::nullopt;
    }
    target.record("app.cold_start", logging::whole_micros(elapsed));
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // The store gets microseconds, the caller whole milliseconds, cut off: 1234.9 ms returns 1234.
    // The lower bound keeps a negative time from becoming a huge unsigned number.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(millis, 0));
}

namespace {

ColdStart& cold_start() {
    static ColdStart instance;
    return instance;
}

}  // namespace

Store& store() {
    static Store instance;
    return instance;
}

void record(std::string_view name, std::uint64_t micros) { store().record(name, micros); }
std::vector<SpanStats> snapshot() { return store().snapshot(); }
std::uint64_t unknown_spans() { return store().unknown_spans(); }
void reset() { store().reset(); }
void mark_process_start() { cold_start().mark(std::chrono::steady_clock::now()); }
void abandon_cold_start() { cold_start().abandon(); }
std::optional<std::uint64_t> finish_cold_start() {
    return cold_start().finish(std::chrono::steady_clock::now(), store());
}

bool PerfStatsLayer::on_new_span(std::string_view name) { return table_name(name).has_value(); }

void PerfStatsLayer::on_close(std::string_view name, std::uint64_t micros) { target_->record(name, micros); }

void install_layer() {
    // Static because only its address is handed over. The store is created first, as its argument,
    // and so outlives the layer at exit.
    static PerfStatsLayer layer(store());
    kalvera_platform::logging::install_span_layer(&layer);
}

}  // namespace kalvera::perf_stats
