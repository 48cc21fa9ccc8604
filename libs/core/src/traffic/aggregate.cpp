/*
 * Collects per-device traffic samples into one-second windows and derives utilization, totals and
 * a ranking from them. A sample enters through ingest, which merges it into the device's open
 * window or, when it belongs to a later one, seals the old window first; seal_open_before closes
 * windows that got no later sample. Sealing is the step that moves data into the history and the
 * totals, so latest, totals and top_talkers do not see an open window. Samples for one device
 * should arrive in time order, because late ones are dropped.
 */
#include "kalvera_core/traffic/aggregate.hpp"

#include <algorithm>

#include "kalvera_platform/saturating.hpp"

namespace kalvera_core::traffic::aggregate {

namespace {

using kalvera_platform::sat_add;
using kalvera_platform::sat_sub;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::quality::Qualified;
using kalvera_platform::types::capability::TrafficCapability;
using kalvera_platform::types::device::Speed;
using kalvera_platform::types::traffic::ActivityLevel;
using kalvera_platform::types::traffic::TrafficMetrics;

// The nominal signalling rate of a link in bit/s; none when unknown.
std::optional<double> link_rate_bps(Speed speed) noexcept {
    switch (speed) {
        case Speed::LowSpeed:
            return 1'500'000.0;
        case Speed::FullSpeed:
            return 12'000'000.0;
        case Speed::HighSpeed:
            return 480'000'000.0;
        case Speed::SuperSpeedGen1:
            return 5'000'000'000.0;
        case Speed::SuperSpeedGen1x2:
        case Speed::SuperSpeedPlusGen2x1:
            return 10'000'000'000.0;
        case Speed::SuperSpeedPlusGen2x2:
            return 20'000'000'000.0;
        case Speed::Unknown:
            break;
    }
    return std::nullopt;
}

OpenWindow open_from(const ProxySample& sample, std::int64_t start_ms) {
    return OpenWindow{start_ms,     sample.rx,      sample.tx,       sample.source,
                      sample.speed, sample.quality, sample.activity, sample.nominal};
}

void sort_windows(std::vector<TrafficMetrics>& windows) {
    std::stable_sort(windows.begin(), windows.end(), [](const TrafficMetrics& a, const TrafficMetrics& b) {
        if (a.window_start_ms != b.window_start_ms) return a.window_start_ms < b.window_start_ms;
        return a.device_id < b.device_id;
    });
}

}  // namespace

TrafficMetrics seal(const kalvera_platform::types::identity::StableDeviceId& device, const OpenWindow& window,
                    TrafficCapability tier) {
    TrafficMetrics out;
    out.device_id = device;
    out.window_start_ms = window.start_ms;
    out.source = window.source;
    out.activity = window.activity;
    out.tier = tier;
    // An unavailable window keeps its source and activity but reports zero bytes and nominal
    // false, so readers must check the quality before taking zero for an idle device.
    if (window.quality == DataQuality::Unavailable) {
        out.rx_bytes = 0;
        out.tx_bytes = 0;
        out.utilization_pct = Qualified<float>::unavailable(DataSource::Computed, "no_throughput_counter_for_class");
        out.quality = DataQuality::Unavailable;
        out.nominal = false;
        return out;
    }
    out.rx_bytes = window.rx;
    out.tx_bytes = window.tx;
    out.quality = window.quality;
    out.nominal = window.nominal;
    constexpr std::string_view kNote = "utilization_vs_nominal_link_rate";
    if (const auto rate = link_rate_bps(window.speed)) {
        const double bytes = static_cast<double>(sat_add(window.rx, window.tx));
        // The bytes are taken as one second of traffic: 30,000,000 bytes at HighSpeed are
        // 240,000,000 bits against 480,000,000, so 50 percent. The result is not capped at 100.
        const double pct = bytes * 8.0 / *rate * 100.0;
        out.utilization_pct =
            Qualified<float>::with_note(static_cast<float>(pct), DataQuality::Derived, DataSource::Computed, kNote);
    } else {
        out.utilization_pct = Qualified<float>::unavailable(DataSource::Computed, kNote);
    }
    return out;
}

// Drops the oldest entries beyond capacity; with capacity 0 the new window is removed at once and
// the history stays empty.
void push_history(DeviceSeries& series, TrafficMetrics window, std::size_t capacity) {
    series.history.push_back(std::move(window));
    while (series.history.size() > capacity) series.history.pop_front();
}

// Repeats each sample for the windows passed since the previous poll, with times one second apart
// and ending at now_ms. Polls at 10200 and 13700 ms give a difference of 3 and copies at 11700,
// 12700 and 13700. The byte figures are copied undivided. A missing previous poll or no window
// change gives one slot, and longer gaps are cut to the newest max_slots windows.
std::vector<ProxySample> spread_over_windows(std::span<const ProxySample> samples,
                                             std::optional<std::int64_t> previous_poll_ms, std::int64_t now_ms,
                                             std::uint32_t max_slots) {
    // Samples pass with their own time and quality here. Past this point even a single slot takes
    // now_ms as its time and has its quality weakened against Estimated.
    if (max_slots <= 1) return {samples.begin(), samples.end()};
    std::int64_t slots = 1;
    if (previous_poll_ms) {
        const std::int64_t d = window_of(now_ms) / 1000 - window_of(*previous_poll_ms) / 1000;
        if (d >= static_cast<std::int64_t>(max_slots)) {
            slots = max_slots;
        } else if (d > 0) {
            slots = d;
        }
    }
    std::vector<ProxySample> out;
    out.reserve(samples.size() * static_cast<std::size_t>(slots));
    for (const ProxySample& sample : samples) {
        for (std::int64_t i = 0; i < slots; ++i) {
            ProxySample copy = sample;
            copy.time_ms = sat_sub(now_ms, (slots - 1 - i) * 1000);
            copy.quality = kalvera_platform::quality::weakest(sample.quality, DataQuality::Estimated);
            out.push_back(std::move(copy));
        }
    }
    return out;
}

// The caller must have an open window, since series.open is dereferenced. Its start is saved as
// the last sealed mark before reset clears it. Totals keep what the history later drops, and an
// unavailable window adds zero bytes but still counts in windows.
TrafficMetrics TrafficAggregator::seal_series(const std::string& device, DeviceSeries& series) {
    TrafficMetrics sealed = seal(device, *series.open, tier_);
    push_history(series, sealed, capacity_);
    series.totals.rx = sat_add(series.totals.rx, sealed.rx_bytes);
    series.totals.tx = sat_add(series.totals.tx, sealed.tx_bytes);
    series.totals.windows = sat_add(series.totals.windows, std::uint32_t{1});
    series.last_sealed_start_ms = series.open->start_ms;
    series.open.reset();
    return sealed;
}

std::optional<TrafficMetrics> TrafficAggregator::ingest(const ProxySample& sample) {
    const std::int64_t w = window_of(sample.time_ms);
    auto it = series_.find(sample.device);
    if (it == series_.end()) it = series_.emplace(sample.device, DeviceSeries{}).first;
    DeviceSeries& series = it->second;

    // A window more than kClockStepMs ahead of the sample is taken as a clock set back. The open
    // window is then discarded without entering history or totals, and the sealed mark below is
    // forgotten, since otherwise samples would be refused until the clock caught up.
    if (series.open && sat_sub(series.open->start_ms, w) > kClockStepMs) series.open.reset();
    if (series.last_sealed_start_ms) {
        if (sat_sub(*series.last_sealed_start_ms, w) > kClockStepMs) {
            series.last_sealed_start_ms.reset();
        } else if (w <= *series.last_sealed_start_ms) {
            // The sample is late for a window already sealed. Opening that window again would put
            // the same start time into the history twice.
            return std::nullopt;
        }
    }
    if (!series.open) {
        series.open = open_from(sample, w);
        return std::nullopt;
    }
    OpenWindow& open = *series.open;
    if (open.start_ms < w) {
        TrafficMetrics sealed = seal_series(it->first, series);
        series.open = open_from(sample, w);
        return sealed;
    }
    if (open.start_ms > w) return std::nullopt;
    // Source, speed and nominal stay those of the window's first sample, while the quality becomes
    // the weaker of the two and an Unknown activity does not erase a known one.
    open.rx = sat_add(open.rx, sample.rx);
    open.tx = sat_add(open.tx, sample.tx);
    open.quality = kalvera_platform::quality::weakest(open.quality, sample.quality);
    if (sample.activity != ActivityLevel::Unknown) open.activity = sample.activity;
    return std::nullopt;
}

std::vector<TrafficMetrics> TrafficAggregator::seal_open_before(std::int64_t now_ms) {
    const std::int64_t b = window_of(now_ms);
    std::vector<TrafficMetrics> out;
    for (auto& [device, series] : series_) {
        if (!series.open) continue;
        if (series.open->start_ms < b) {
            out.push_back(seal_series(device, series));
        } else if (sat_sub(series.open->start_ms, b) > kClockStepMs) {
            series.open.reset();
        }
    }
    sort_windows(out);
    return out;
}

std::vector<TrafficMetrics> TrafficAggregator::ingest_all(std::span<const ProxySample> samples, std::int64_t now_ms) {
    std::vector<TrafficMetrics> out;
    for (const ProxySample& sample : samples) {
        if (auto sealed = ingest(sample)) out.push_back(std::move(*sealed));
    }
    auto closed = seal_open_before(now_ms);
    out.insert(out.end(), std::make_move_iterator(closed.begin()), std::make_move_iterator(closed.end()));
    // ingest returns windows in sample order and closed is sorted only within itself, so the
    // joined list needs sorting again.
    sort_windows(out);
    return out;
}

std::optional<TrafficMetrics> TrafficAggregator::latest(std::string_view device_id) const {
    const auto it = series_.find(device_id);
    if (it == series_.end() || it->second.history.empty()) return std::nullopt;
    return it->second.history.back();
}

Totals TrafficAggregator::totals(std::string_view device_id) const {
    const auto it = series_.find(device_id);
    return it == series_.end() ? Totals{} : it->second.totals;
}

// Clears the totals alone. History, the open window and the sealed mark remain, so bytes already
// in the open window count toward the new totals once it is sealed.
void TrafficAggregator::reset_totals(std::optional<std::string_view> device_id) {
    if (!device_id) {
        for (auto& [id, series] : series_) series.totals = Totals{};
        return;
    }
    const auto it = series_.find(*device_id);
    if (it != series_.end()) it->second.totals = Totals{};
}

std::vector<TopTalker> TrafficAggregator::top_talkers(std::size_t limit, std::int64_t now_ms) const {
    const std::int64_t cutoff = sat_sub(window_of(now_ms), kTopTalkerSpanMs);
    std::vector<TopTalker> out;
    for (const auto& [device, series] : series_) {
        std::size_t in_range = 0;
        std::uint64_t n = 0;
        std::uint64_t rx = 0;
        std::uint64_t tx = 0;
        for (auto w = series.history.rbegin(); w != series.history.rend() && in_range < kTopTalkerWindows; ++w) {
            // Skips instead of stopping, because after a clock step the history need not be in
            // time order.
            if (w->window_start_ms < cutoff || w->window_start_ms > now_ms) continue;
            // Counted before the quality test, so unavailable and nominal windows use up places in
            // kTopTalkerWindows without entering the average.
            ++in_range;
            if (w->quality == DataQuality::Unavailable || w->nominal) continue;
            ++n;
            rx = sat_add(rx, w->rx_bytes);
            tx = sat_add(tx, w->tx_bytes);
        }
        if (n == 0) continue;
        // Averages over the usable windows only: 3000 and 1000 bytes plus one nominal window give
        // 4000 / 2 = 2000. Each division truncates by itself, so rx and tx of 3 over 2 windows
        // give 3 combined but 1 and 1 separately.
        const std::uint64_t bytes_per_s = sat_add(rx, tx) / n;
        if (bytes_per_s == 0) continue;
        out.push_back(TopTalker{device, bytes_per_s, rx / n, tx / n});
    }
    std::stable_sort(out.begin(), out.end(), [](const TopTalker& a, const TopTalker& b) {
        if (a.bytes_per_s != b.bytes_per_s) return a.bytes_per_s > b.bytes_per_s;
        return a.device_id < b.device_id;
    });
    if (out.size() > limit) out.resize(limit);
    return out;
}

}  // namespace kalvera_core::traffic::aggregate
