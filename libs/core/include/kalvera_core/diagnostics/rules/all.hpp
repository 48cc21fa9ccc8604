#pragma once

// The catalogue of diagnostics rules.

#include <memory>
#include <vector>

#include "kalvera_core/diagnostics/rule.hpp"

namespace kalvera_core::diagnostics::rules {

// The seventeen rules in evaluation order, D-001 … D-017.
[[nodiscard]] std::vector<std::unique_ptr<rule::DiagnosticRule>> all();

}  // namespace kalvera_core::diagnostics::rules
