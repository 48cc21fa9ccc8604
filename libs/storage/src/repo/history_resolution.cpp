/*
 * Picks how finely a history range is shown and splits the range among the raw samples and the two
 * rollups. It also supplies the SQL fragments with which a history query limits, buckets and ranks
 * the rows of each part.
 */
#include "kalvera_storage/repo/history_resolution.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "history_parts.hpp"
#include "kalvera_platform/saturating.hpp"
#include "kalvera_storage/provenance.hpp"

namespace kalvera_storage::repo {

// The upper limits are inclusive. A reversed range has a negative span and so counts as Raw, and
// an extreme one saturates rather than overflows.
HistoryResolution resolution_for(std::int64_t from_ms, std::int64_t to_ms) noexcept {
    const std::int64_t span = kalvera_platform::sat_sub(to_ms, from_ms);
    if (span <= raw_span_max_ms) return HistoryResolution::Raw;
    if (span <= minute_span_max_ms) return HistoryResolution::Minute;
    return HistoryResolution::Hour;
}

std::int64_t width_ms(HistoryResolution resolution) noexcept {
    switch (resolution) {
        case HistoryResolution::Raw:
            return 1'000;
        case HistoryResolution::Minute:
            return 60'000;
        case HistoryResolution::Hour:
            return 3'600'000;
    }
    return 1'000;
}

std::int64_t gap_ms(HistoryResolution resolution) noexcept { return std::max(width_ms(resolution), run_gap_ms); }

namespace detail {

// With the range 0 to 100, a minute mark of 80 and an hour mark of 60, Hour gives hours [0, 60),
// minutes [60, 80) and raw [80, 100). The bounds are half-open, so neighbouring parts share no
// row. A mark before from_ms leaves the coarser part empty, with lower not below upper, and its
// condition matches nothing.
std::vector<HistoryPart> history_parts(HistoryResolution resolution, std::int64_t from_ms, std::int64_t to_ms,
                                       std::int64_t minute_mark, std::int64_t hour_mark) {
    switch (resolution) {
        case HistoryResolution::Raw:
            return {{Source::Raw, from_ms, to_ms}};
        case HistoryResolution::Minute:
            return {{Source::Minute, from_ms, std::min(minute_mark, to_ms)},
                    {Source::Raw, std::max(from_ms, minute_mark), to_ms}};
        case HistoryResolution::Hour:
            return {{Source::Hour, from_ms, std::min(hour_mark, to_ms)},
                    {Source::Minute, std::max(from_ms, hour_mark), std::min(minute_mark, to_ms)},
                    {Source::Raw, std::max(from_ms, minute_mark), to_ms}};
    }
    return {};
}

std::string window_condition(const HistoryPart& part) {
    return fmt::format("window_start_ms >= {} AND window_start_ms < {}", part.lower, part.upper);
}

// Integer division rounds down to the start of the bucket: with a width of 60000, 125000 becomes
// 120000.
std::string bucket_expression(std::int64_t width) { return fmt::format("(window_start_ms / {0}) * {0}", width); }

// With the rank in front, the text maximum of these keys is the weakest quality; equal ranks are
// decided by the source name.
std::string raw_weakest_key() { return fmt::format("({}) || ':' || source", provenance::rank_of("quality")); }

std::string rollup_weakest_key() { return "quality_min || ':' || source"; }

}  // namespace detail

}  // namespace kalvera_storage::repo
