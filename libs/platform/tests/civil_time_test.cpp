/*
 * Checks the conversion from milliseconds since the Unix epoch, plus an offset in minutes, to
 * calendar date and time of day. Fixed instants cover rounding, offsets and leap years, a long
 * sweep compares whole dates with std::chrono, and the last test pushes both arguments to their
 * numeric limits. The function keeps no state, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "kalvera_platform/time.hpp"

namespace {
namespace civil_time_test_cases {

using kalvera_platform::time::civil_from_ms;
using kalvera_platform::time::CivilTime;

// Evaluated by the compiler, so civil_from_ms and the comparison of CivilTime must stay constexpr.
static_assert(civil_from_ms(0, 0) == CivilTime{1970, 1, 1, 0, 0, 0});

struct Case {
    std::int64_t ms;
    std::int32_t offset;
    CivilTime expected;
};

TEST(CivilFromMs, KnownInstants) {
    constexpr std::int64_t feb29_2000 = 951'782'400'000;
    // Milliseconds round down to the earlier second, also before 1970: -1 is 23:59:59 and -1'001
    // is 23:59:58. Division that truncates toward zero would put -1 at midnight. Years count
    // through zero, so the millisecond before year 1 lies in year 0.
    const Case cases[] = {
        {0, 0, {1970, 1, 1, 0, 0, 0}},
        {-1, 0, {1969, 12, 31, 23, 59, 59}},
        {999, 0, {1970, 1, 1, 0, 0, 0}},
        {-1'000, 0, {1969, 12, 31, 23, 59, 59}},
        {-1'001, 0, {1969, 12, 31, 23, 59, 58}},
        {feb29_2000, 0, {2000, 2, 29, 0, 0, 0}},
        // Offset 120: two hours later; the date changes at 22:00 UTC.
        {feb29_2000 - 2 * 3'600'000, 120, {2000, 2, 29, 0, 0, 0}},
        {feb29_2000 - 2 * 3'600'000 - 1, 120, {2000, 2, 28, 23, 59, 59}},
        {feb29_2000 + 13 * 3'600'000 + 14 * 60'000 + 15'000, 120, {2000, 2, 29, 15, 14, 15}},
        {0, -60, {1969, 12, 31, 23, 0, 0}},
        {0, 90, {1970, 1, 1, 1, 30, 0}},
        // Century rules: 1900 has no 29 February, 2400 has one.
        {-2'203'977'600'000, 0, {1900, 2, 28, 0, 0, 0}},
        {-2'203'891'200'000, 0, {1900, 3, 1, 0, 0, 0}},
        {13'574'563'200'000, 0, {2400, 2, 29, 0, 0, 0}},
        {-62'135'596'800'000, 0, {1, 1, 1, 0, 0, 0}},
        {-62'135'596'800'001, 0, {0, 12, 31, 23, 59, 59}},
        {253'402'214'400'000 + 86'399'999, 0, {9999, 12, 31, 23, 59, 59}},
        {1'772'668'800'000, 0, {2026, 3, 5, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(civil_from_ms(c.ms, c.offset), c.expected) << "ms=" << c.ms << " offset=" << c.offset;
    }
}

// std::chrono's calendar is an independent reference for whole days.
TEST(CivilFromMs, AgreesWithChronoCalendarOverManyDays) {
    using namespace std::chrono;
    // The range reaches about 2190 years either side of 1970, so it includes negative years. A
    // step of 7 days still meets all months and days of the month over that span.
    for (std::int64_t day = -800'000; day <= 800'000; day += 7) {
        const year_month_day ymd{sys_days{days{day}}};
        // Added to a negative day as well, the time of day still has to come out as 12:34:56 of
        // that same day.
        const std::int64_t ms = day * 86'400'000 + 45'296'789;  // 12:34:56.789
        const CivilTime got = civil_from_ms(ms, 0);
        // ASSERT stops at the first wrong day instead of reporting up to 228'572 of them.
        ASSERT_EQ(got, (CivilTime{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                  static_cast<unsigned>(ymd.day()), 12, 34, 56}))
            << "day " << day;
    }
}

TEST(CivilFromMs, ExtremesSaturateAndStayInRange) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    constexpr auto omax = std::numeric_limits<std::int32_t>::max();
    constexpr auto omin = std::numeric_limits<std::int32_t>::min();
    // Adding the largest offset to the largest instant would overflow 64 bits. The sum is held at
    // the limit, so the result equals that of the limit with no offset.
    EXPECT_EQ(civil_from_ms(max, omax), civil_from_ms(max, 0));
    // One step inside the limit still overflows once the offset is added, and ends at the same
    // limit.
    EXPECT_EQ(civil_from_ms(max - 1, omax), civil_from_ms(max, 0));
    EXPECT_EQ(civil_from_ms(min, omin), civil_from_ms(min, 0));
    EXPECT_EQ(civil_from_ms(min + 5, omin), civil_from_ms(min, 0));
    // The mixed pairs, such as max with omin, do not overflow, so they test the plain sum with
    // very large values. The first element fixes the pair type for the braced ones after it.
    for (const auto& [ms, offset] : {std::pair{max, 0}, {min, 0}, {max, omin}, {min, omax}, {0, omax}, {0, omin}}) {
        const CivilTime t = civil_from_ms(ms, offset);
        EXPECT_GE(t.month, 1u);
        EXPECT_LE(t.month, 12u);
        EXPECT_GE(t.day, 1u);
        EXPECT_LE(t.day, 31u);
        EXPECT_LE(t.hour, 23u);
        EXPECT_LE(t.minute, 59u);
        EXPECT_LE(t.second, 59u);
    }
    EXPECT_EQ(civil_from_ms(max, 0).year, 292'278'994);
    EXPECT_EQ(civil_from_ms(min, 0).year, -292'275'055);
}

}  // namespace civil_time_test_cases
}  // namespace
