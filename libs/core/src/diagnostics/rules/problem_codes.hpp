#pragma once

// Device-manager problem codes as the problem-code and driver rules name them.

#include <cstdint>
#include <string_view>

namespace kalvera_core::diagnostics::rules::detail {

// "CM_PROB_… — explanation" in the UI language; "unknown problem code" for
// codes outside the table.
[[nodiscard]] std::string_view problem_code_text(std::uint32_t code);

// The driver-installation codes: 28, 37, 38, 39, 48, 52.
[[nodiscard]] constexpr bool is_driver_problem(std::uint32_t code) noexcept {
    return code >= 28 && code - 28 < 25 && ((0x1100E01u >> (code - 28)) & 1u) != 0;
}

}  // namespace kalvera_core::diagnostics::rules::detail
