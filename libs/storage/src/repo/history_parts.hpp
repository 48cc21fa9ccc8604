#pragma once

// How a history range is stitched together from the rollups for the older
// time and the raw samples for the newest time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_storage/repo/history_resolution.hpp"

namespace kalvera_storage::repo::detail {

enum class Source : std::uint8_t { Raw, Minute, Hour };

// One table's share of the range: rows with lower <= window_start_ms < upper.
struct HistoryPart {
    Source source;
    std::int64_t lower;
    std::int64_t upper;
};

// The parts of a range, in order; every part is there even when its range is
// empty. `minute_mark` and `hour_mark` are the watermarks of the two rollups.
[[nodiscard]] std::vector<HistoryPart> history_parts(HistoryResolution resolution, std::int64_t from_ms,
                                                     std::int64_t to_ms, std::int64_t minute_mark,
                                                     std::int64_t hour_mark);

// "window_start_ms >= <lower> AND window_start_ms < <upper>"
[[nodiscard]] std::string window_condition(const HistoryPart& part);

// "(window_start_ms / <width>) * <width>"
[[nodiscard]] std::string bucket_expression(std::int64_t width);

// The weakest key of a row: the quality rank, ':' and the source.
[[nodiscard]] std::string raw_weakest_key();
[[nodiscard]] std::string rollup_weakest_key();

}  // namespace kalvera_storage::repo::detail
