#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kalvera_core/diagnostics/siphash.hpp"

namespace {
namespace diag_siphash_test_cases {

using namespace kalvera_core::diagnostics::siphash;

constexpr std::uint64_t kK0 = 0x0706050403020100ULL;  // key bytes 00 .. 0f
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

template <class Hasher>
std::uint64_t hash_counting_bytes(std::size_t n, std::uint64_t k0, std::uint64_t k1) {
    Hasher h(k0, k1);
    for (std::size_t i = 0; i < n; ++i) h.write_byte(static_cast<std::uint8_t>(i));
    return h.finish();
}

// The reference vectors of SipHash-2-4 (key 00..0f, message 00..n-1) check the
// shared round function and padding.
TEST(DiagSipHash, ReferenceVectorsOfSipHash24) {
    EXPECT_EQ(hash_counting_bytes<SipHasher24>(0, kK0, kK1), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(hash_counting_bytes<SipHasher24>(1, kK0, kK1), 0x74f839c593dc67fdULL);
    EXPECT_EQ(hash_counting_bytes<SipHasher24>(15, kK0, kK1), 0xa129ca6149be45e5ULL);
}

TEST(DiagSipHash, SipHash13WithReferenceKey) {
    EXPECT_EQ(hash_counting_bytes<SipHasher13>(0, kK0, kK1), 0xabac0158050fc4dcULL);
}

// SipHash-1-3 with two zero keys, as the finding store uses it; values from an
// independent implementation, across block boundaries.
TEST(DiagSipHash, SipHash13WithZeroKeyAcrossBlockBoundaries) {
    const struct {
        std::size_t length;
        std::uint64_t expected;
    } cases[] = {
        {1, 0x68a914128e01e473ULL},  {7, 0x2f098ab0c751325aULL},  {8, 0xead411e67ebe2eeaULL},
        {9, 0x75927f9d95124362ULL},  {15, 0xf30eb725bb91c9eaULL}, {16, 0x8972188433a5c5b7ULL},
        {63, 0x385d3e39e5f37359ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hash_counting_bytes<SipHasher13>(c.length, 0, 0), c.expected) << c.length << " bytes";
    }
    SipHasher13 abc;
    abc.write(std::string_view("abc"));
    EXPECT_EQ(abc.finish(), 0xc03bc3a0042630f2ULL);
}

TEST(DiagSipHash, HowTheStreamIsCutDoesNotMatter) {
    std::vector<std::uint8_t> bytes(40);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    SipHasher13 whole;
    whole.write(bytes);
    SipHasher13 pieces;
    pieces.write(std::span(bytes).subspan(0, 3));
    pieces.write_u64_le(0x463f38312a231c15ULL);  // bytes 3 .. 10, little-endian
    pieces.write(std::span(bytes).subspan(11));
    EXPECT_EQ(pieces.finish(), whole.finish());
    // finish leaves the hasher usable.
    EXPECT_EQ(whole.finish(), whole.finish());
}

}  // namespace diag_siphash_test_cases
}  // namespace
