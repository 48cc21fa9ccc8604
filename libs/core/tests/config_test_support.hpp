#pragma once

// Helpers for the configuration tests: a private scratch folder per test and a
// guard that puts the UI language back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kalvera_i18n/language.hpp"
#include "kalvera_testing/language_scope.hpp"
#include "kalvera_testing/scratch_dir.hpp"

namespace config_test {

using ScratchFolder = kalvera_testing::ScratchDir;

inline void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using LanguageGuard = kalvera_testing::LanguageScope;

}  // namespace config_test
