#pragma once

// The level of detail of a power or traffic history, chosen from the span of
// its range.

#include <cstdint>
#include <string_view>

#include "kalvera_platform/json/enum_words.hpp"

namespace kalvera_storage::repo {

enum class HistoryResolution : std::uint8_t { Raw, Minute, Hour };

// Spans up to these lengths are read at raw and at minute resolution.
inline constexpr std::int64_t raw_span_max_ms = 7'200'000;
inline constexpr std::int64_t minute_span_max_ms = 345'600'000;
// Beyond this distance a device's power-state run ends; also the smallest gap
// width handed to the chart.
inline constexpr std::int64_t run_gap_ms = 150'000;

// The span to_ms − from_ms (saturated) decides; zero and negative spans are raw.
[[nodiscard]] HistoryResolution resolution_for(std::int64_t from_ms, std::int64_t to_ms) noexcept;
// Bucket width: 1000, 60000 or 3600000 ms.
[[nodiscard]] std::int64_t width_ms(HistoryResolution resolution) noexcept;
// The gap width of the chart: the bucket width, at least 150000 ms.
[[nodiscard]] std::int64_t gap_ms(HistoryResolution resolution) noexcept;

}  // namespace kalvera_storage::repo

template <>
struct kalvera_platform::json::EnumTable<kalvera_storage::repo::HistoryResolution> {
    using E = kalvera_storage::repo::HistoryResolution;
    static constexpr std::string_view type_name = "HistoryResolution";
    static constexpr EnumWord<E> words[] = {
        {E::Raw, "raw", "Raw"},
        {E::Minute, "minute", "Minute"},
        {E::Hour, "hour", "Hour"},
    };
};
