/*
 * Each arithmetic function tries the operation with a compiler builtin that reports overflow, and
 * only then picks the bound the exact result lies beyond; sat_cast compares with the bounds first.
 */
#pragma once

#include <concepts>
#include <limits>
#include <utility>

namespace kalvera_platform {

// Arithmetic that stops at the type's bounds instead of wrapping or overflowing.
template <std::integral T>
[[nodiscard]] constexpr T sat_add(T a, T b) noexcept {
    T r{};
    if (!__builtin_add_overflow(a, b, &r)) return r;
    // Signed addition overflows only when both signs agree, so b's sign suffices: for int8_t, 100
    // + 100 gives 127.
    if constexpr (std::is_signed_v<T>) return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    return std::numeric_limits<T>::max();
}

template <std::integral T>
[[nodiscard]] constexpr T sat_sub(T a, T b) noexcept {
    T r{};
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    // Subtracting a positive b can only overflow downwards: for int8_t, -100 - 100 gives -128.
    if constexpr (std::is_signed_v<T>) return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    // Unsigned: 3 - 5 gives 0.
    return std::numeric_limits<T>::min();
}

template <std::integral T>
[[nodiscard]] constexpr T sat_mul(T a, T b) noexcept {
    T r{};
    if (!__builtin_mul_overflow(a, b, &r)) return r;
    // Neither factor is zero after an overflow, so differing signs mean a negative product.
    if constexpr (std::is_signed_v<T>)
        return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    return std::numeric_limits<T>::max();
}

// Converts to a narrower or differently signed type, clamping to its range.
template <std::integral To, std::integral From>
[[nodiscard]] constexpr To sat_cast(From v) noexcept {
    // std::cmp_less compares by mathematical value; a plain < could turn -1 into a huge unsigned
    // number. To uint8_t, -1 gives 0 and 300 gives 255.
    if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(v);
}

}  // namespace kalvera_platform
