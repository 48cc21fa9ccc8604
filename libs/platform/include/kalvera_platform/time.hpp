#pragma once

#include <compare>
#include <cstdint>

#include "kalvera_platform/saturating.hpp"

namespace kalvera_platform::time {

// A calendar date and time of day (proleptic Gregorian), milliseconds dropped.
struct CivilTime {
    std::int64_t year = 1970;
    std::uint32_t month = 1;   // 1 to 12
    std::uint32_t day = 1;     // 1 to 31
    std::uint32_t hour = 0;    // 0 to 23
    std::uint32_t minute = 0;  // 0 to 59
    std::uint32_t second = 0;  // 0 to 59

    friend constexpr bool operator==(const CivilTime&, const CivilTime&) = default;
};

namespace detail {
// Division and remainder rounding towards minus infinity.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
}  // namespace detail

// The civil date and time of `ms` (milliseconds since the Unix epoch, UTC)
// shifted by `offset_minutes`. Instants so far out that the shift leaves the
// 64-bit range are taken at the range's end.
[[nodiscard]] constexpr CivilTime civil_from_ms(std::int64_t ms, std::int32_t offset_minutes) {
    const std::int64_t t = sat_add(ms, static_cast<std::int64_t>(offset_minutes) * 60'000);
    const std::int64_t seconds = detail::floor_div(t, 1'000);
    const std::int64_t days = detail::floor_div(seconds, 86'400);
    const std::int64_t second_of_day = seconds - days * 86'400;

    // Days to a date over 400-year eras, counted from 0000-03-01.
    const std::int64_t z = days + 719'468;
    const std::int64_t era = detail::floor_div(z, 146'097);
    const std::int64_t doe = z - era * 146'097;                                         // 0 to 146 096
    const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;  // 0 to 399
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                   // 0 to 365
    const std::int64_t mp = (5 * doy + 2) / 153;                                        // 0 to 11
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);

    CivilTime out;
    out.year = year;
    out.month = static_cast<std::uint32_t>(month);
    out.day = static_cast<std::uint32_t>(day);
    out.hour = static_cast<std::uint32_t>(second_of_day / 3'600);
    out.minute = static_cast<std::uint32_t>((second_of_day % 3'600) / 60);
    out.second = static_cast<std::uint32_t>(second_of_day % 60);
    return out;
}

}  // namespace kalvera_platform::time
