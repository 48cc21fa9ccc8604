/*
 * Makes descriptor values readable in failed assertions, finds and reads files under the test data
 * directory, and turns registry JSON from a file or a string into a shared registry or a recorded
 * test failure.
 */
#pragma once

// Shared helpers of the platform-layer tests: fixture loading, stand-ins for
// the device-model services, and a capture of log records.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_platform/types/descriptor.hpp"
#include "kalvera_testing/language_scope.hpp"
#include "kalvera_testing/log_capture.hpp"

namespace kalvera_platform::types::descriptor {
// googletest finds PrintTo by argument-dependent lookup, so the overloads have to stand in the
// namespace of the types they print.
inline void PrintTo(DescriptorKind kind, std::ostream* os) { *os << json::json_word(kind); }
inline void PrintTo(const DescriptorReadNote& note, std::ostream* os) {
    *os << "{" << json::json_word(note.kind) << ", \"" << note.message << "\"}";
}
}  // namespace kalvera_platform::types::descriptor

namespace kalvera_macos::testing {

inline std::filesystem::path data_dir() { return std::filesystem::path(KALVERA_TEST_DATA_DIR); }
inline std::filesystem::path fixture_path(const std::string& name) { return data_dir() / "fixtures" / name; }

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// ADD_FAILURE records the failure without leaving the function, which a helper with a return value
// needs. The caller then holds a null pointer and has to assert on it before use.
inline std::shared_ptr<registry::FixtureRegistry> load_fixture(const std::string& name) {
    auto reg = registry::FixtureRegistry::load_file(fixture_path(name));
    if (!reg) {
        ADD_FAILURE() << reg.error().text(kalvera_i18n::UiLanguage::English);
        return nullptr;
    }
    return *reg;
}

inline std::shared_ptr<registry::FixtureRegistry> load_text(std::string_view json) {
    auto reg = registry::FixtureRegistry::load(json, "inline");
    if (!reg) {
        ADD_FAILURE() << reg.error().text(kalvera_i18n::UiLanguage::English);
        return nullptr;
    }
    return *reg;
}

using LogCapture = kalvera_testing::LogCapture;

using LanguageScope = kalvera_testing::LanguageScope;

}  // namespace kalvera_macos::testing
