#pragma once

// Shared helpers of the benchmark tests: the UI language for one scope, a
// scratch folder, and captured log records.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_i18n/language.hpp"
#include "kalvera_testing/language_scope.hpp"
#include "kalvera_testing/log_capture.hpp"
#include "kalvera_testing/scratch_dir.hpp"

namespace bench_test {

namespace fs = std::filesystem;

using LanguageGuard = kalvera_testing::LanguageScope;

using TempDir = kalvera_testing::ScratchDir;

using LogCapture = kalvera_testing::LogCapture;

}  // namespace bench_test
