/*
 * Checks that saturating arithmetic stops at the bounds of its type instead of wrapping, and that
 * the manual clock moves by exactly the amount given.
 */
#include "kalvera_platform/saturating.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "kalvera_platform/clock.hpp"

using namespace kalvera_platform;

// The bound follows the sign of the true result: the 64-bit maximum times -2 lands on the minimum.
// 300 x 300 is 90000, above the 16-bit limit, and gives 65535.
TEST(Saturating, StopsAtTheBounds) {
    constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
    constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
    constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(sat_add<std::uint64_t>(u64max, 1), u64max);
    EXPECT_EQ(sat_add<std::uint32_t>(4'000'000'000u, 500'000'000u), 4'294'967'295u);
    EXPECT_EQ(sat_add<std::int64_t>(i64max, 1), i64max);
    EXPECT_EQ(sat_add<std::int64_t>(i64min, -1), i64min);
    EXPECT_EQ(sat_sub<std::uint32_t>(1, 2), 0u);
    EXPECT_EQ(sat_sub<std::int64_t>(i64min, 1), i64min);
    EXPECT_EQ(sat_sub<std::int64_t>(i64max, -1), i64max);
    EXPECT_EQ(sat_mul<std::int64_t>(i64max, -2), i64min);
    EXPECT_EQ(sat_mul<std::uint16_t>(300, 300), 65535);
    EXPECT_EQ((sat_cast<std::uint8_t>(-4)), 0);
    EXPECT_EQ((sat_cast<std::uint8_t>(300)), 255);
    EXPECT_EQ((sat_cast<std::int32_t>(std::uint64_t{7})), 7);
}

TEST(ManualClock, MovesOnlyWhenTold) {
    ManualClock clock(1000, 5);
    EXPECT_EQ(clock.now_ms(), 1000);
    // Moves both readings: 1000 becomes 1250, and 5 becomes 255.
    clock.advance(250);
    EXPECT_EQ(clock.now_ms(), 1250);
    EXPECT_EQ(clock.steady_ms(), 255);
    EXPECT_GT(system_clock().now_ms(), 1'600'000'000'000);
}
