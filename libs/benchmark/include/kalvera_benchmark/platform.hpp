#pragma once

// What the benchmark needs of the operating system: the mounted volumes with
// their facts, and the test file on the volume under test. The coordinator
// only sees this interface; the Linux implementation lives in benchmark_io.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_benchmark/io.hpp"
#include "kalvera_benchmark/safety.hpp"
#include "kalvera_platform/error.hpp"

namespace kalvera_benchmark::platform {

// The name of the test file in the volume's top folder.
inline constexpr std::string_view test_file_name = "Kalvera-Benchmark.tmp";

// A created and prefilled test file.
struct OpenTestFile {
    std::unique_ptr<io::TestFile> file;  // dropping it closes the file and removes it from the volume
    // False when the file system refused to bypass the operating system's
    // cache, so the figures may partly be the cache's.
    bool cache_bypassed = true;
};

// Calls may come from any thread; an implementation keeps no per-call state.
class BenchmarkPlatform {
public:
    virtual ~BenchmarkPlatform() = default;
    // The mounted volumes in the platform's order; the error's text is shown unchanged.
    [[nodiscard]] virtual std::expected<std::vector<safety::VolumeFacts>, kalvera_platform::error::PlatformError>
    volumes() const = 0;
    // Removes a test file an earlier run left in the volume. Never fails.
    virtual void remove_stale_test_file(const std::string& volume) const = 0;
    // Creates the test file of exactly `bytes` bytes and prefills it (the
    // prefill checks `cancel`). On failure nothing is left behind.
    [[nodiscard]] virtual std::expected<OpenTestFile, io::FileError> create_test_file(
        const std::string& volume, std::uint64_t bytes, const io::Cancellation& cancel) const = 0;
};

}  // namespace kalvera_benchmark::platform
