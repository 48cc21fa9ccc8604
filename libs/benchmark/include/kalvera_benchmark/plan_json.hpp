#pragma once

// Reading the benchmark plan that the page sends.

#include <expected>

#include <nlohmann/json.hpp>

#include "kalvera_benchmark/safety.hpp"
#include "kalvera_platform/json/read.hpp"

namespace kalvera_benchmark::safety {

// An object with the five keys "blockSizes", "patterns", "includeWrite",
// "writeConfirmed" and "fileBytes" (other keys ignored; the first missing one
// in that order is named), or an array of exactly these five values.
[[nodiscard]] std::expected<BenchmarkPlan, kalvera_platform::json::ReadError> read_plan(const nlohmann::json& value);

}  // namespace kalvera_benchmark::safety
