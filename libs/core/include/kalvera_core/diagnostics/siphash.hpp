#pragma once

// SipHash with a configurable number of compression and finalisation rounds,
// fed as a byte stream. The finding store uses SipHash-1-3 with a zero key to
// compare evidence without keeping the evidence itself.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kalvera_core::diagnostics::siphash {

template <int CompressionRounds, int FinalRounds>
class SipHasher {
public:
    constexpr explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept
        : v0_(k0 ^ 0x736f6d6570736575ULL),
          v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    constexpr void write_byte(std::uint8_t byte) noexcept {
        tail_ |= static_cast<std::uint64_t>(byte) << (8 * tail_len_);
        ++tail_len_;
        ++length_;
        if (tail_len_ == 8) {
            compress(tail_);
            tail_ = 0;
            tail_len_ = 0;
        }
    }

    constexpr void write(std::span<const std::uint8_t> bytes) noexcept {
        for (const std::uint8_t b : bytes) write_byte(b);
    }

    constexpr void write(std::string_view text) noexcept {
        for (const char c : text) write_byte(static_cast<std::uint8_t>(c));
    }

    // Eight bytes, least significant first.
    constexpr void write_u64_le(std::uint64_t value) noexcept {
        for (int i = 0; i < 8; ++i) write_byte(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    // The hash of everything written so far; the hasher stays usable.
    [[nodiscard]] constexpr std::uint64_t finish() const noexcept {
        SipHasher s = *this;
        const std::uint64_t last = (static_cast<std::uint64_t>(length_ & 0xff) << 56) | tail_;
        s.compress(last);
        s.v2_ ^= 0xff;
        for (int i = 0; i < FinalRounds; ++i) s.round();
        return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
    }

private:
    constexpr void round() noexcept {
        v0_ += v1_;
        v1_ = std::rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = std::rotl(v0_, 32);
        v2_ += v3_;
        v3_ = std::rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = std::rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = std::rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = std::rotl(v2_, 32);
    }

    constexpr void compress(std::uint64_t block) noexcept {
        v3_ ^= block;
        for (int i = 0; i < CompressionRounds; ++i) round();
        v0_ ^= block;
    }

    std::uint64_t v0_;
    std::uint64_t v1_;
    std::uint64_t v2_;
    std::uint64_t v3_;
    std::uint64_t tail_ = 0;
    std::size_t tail_len_ = 0;
    std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

}  // namespace kalvera_core::diagnostics::siphash
