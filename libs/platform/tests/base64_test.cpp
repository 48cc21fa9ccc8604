/*
 * Checks that base64 output uses the standard alphabet and pads a short last group with "=".
 */
#include "kalvera_platform/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {
namespace base64_test_cases {

TEST(Base64, PadsTheLastGroup) {
    const auto b = [](std::initializer_list<std::uint8_t> bytes) {
        const std::vector<std::uint8_t> v(bytes);
        return kalvera_platform::base64(v);
    };
    EXPECT_EQ(b({}), "");
    EXPECT_EQ(b({'f'}), "Zg==");
    EXPECT_EQ(b({'f', 'o'}), "Zm8=");
    EXPECT_EQ(b({'f', 'o', 'o'}), "Zm9v");
    // 0xFB 0xFF splits into 62, 63 and 60, so both special characters "+" and "/" appear.
    EXPECT_EQ(b({0xFB, 0xFF}), "+/8=");
    EXPECT_EQ(kalvera_platform::base64(std::vector<std::uint8_t>(18, 0)).size(), 24U);
}

}  // namespace base64_test_cases
}  // namespace
