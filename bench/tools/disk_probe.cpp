// Measures points of the disk benchmark in a folder, through the same test file
// and engine as the application, each repeated until the repeats together took
// the application's time limit of a point (about 5 s), and prints one line per
// point:
//   <name> <bytes> <milliseconds> <bytes per second>
// Usage: kalvera_disk_probe FOLDER FILE_BYTES POINT...
// where POINT is seq-read, seq-write, rand-read or rand-write followed by
// ":small", ":medium" or ":large" (for example seq-read:large). With the one
// POINT "-" the points are read from standard input, one a line, each
// answered at once, all on the one test file; first come the lines
//   cache_bypassed yes|no
//   file /proc/<pid>/fd/<fd>
// the second naming the open test file (it has no name in the folder), so
// that another tool can measure the very same file meanwhile.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "kalvera_benchmark/benchmark_io.hpp"
#include "kalvera_benchmark/io.hpp"

namespace {

namespace io = kalvera_benchmark::io;
namespace safety = kalvera_benchmark::safety;

bool parse_point(std::string_view text, safety::Pattern& pattern, safety::Direction& direction,
                 safety::BlockSize& size) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const auto kind = text.substr(0, colon);
    const auto block = text.substr(colon + 1);
    if (kind == "seq-read" || kind == "seq-write")
        pattern = safety::Pattern::Sequential;
    else if (kind == "rand-read" || kind == "rand-write")
        pattern = safety::Pattern::Random;
    else
        return false;
    direction = kind.ends_with("write") ? safety::Direction::Write : safety::Direction::Read;
    if (block == "small")
        size = safety::BlockSize::Small;
    else if (block == "medium")
        size = safety::BlockSize::Medium;
    else if (block == "large")
        size = safety::BlockSize::Large;
    else
        return false;
    return true;
}

// "/proc/<pid>/fd/<n>" of the open, nameless test file; empty when not found.
std::string open_test_file() {
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        const auto target = std::filesystem::read_symlink(entry.path(), link_ec).string();
        if (!link_ec && target.find(kalvera_benchmark::platform::test_file_name) != std::string::npos)
            return self + "/" + entry.path().filename().string();
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER FILE_BYTES POINT...\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::uint64_t bytes = std::strtoull(argv[2], nullptr, 10);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        std::perror(folder.c_str());
        return 1;
    }
    kalvera_benchmark::benchmark_io::remove_stale_test_file(folder);
    const io::Cancellation cancel;
    auto file =
        kalvera_benchmark::benchmark_io::UnbufferedTestFile::create(folder, bytes, cancel, {std::nullopt, st.st_dev});
    if (!file) {
        std::fprintf(stderr, "test file: %s\n", file.error().describe().c_str());
        return 1;
    }
    std::printf("cache_bypassed %s\n", (*file)->bypasses_cache() ? "yes" : "no");
    const bool serve = argc == 4 && std::string_view(argv[3]) == "-";
    if (serve) {
        const auto open = open_test_file();
        if (open.empty()) {
            std::fprintf(stderr, "the open test file is not among this process's files\n");
            return 1;
        }
        std::printf("file %s\n", open.c_str());
        std::fflush(stdout);
    }
    for (int i = 3; serve || i < argc; ++i) {
        std::string point = serve ? std::string() : std::string(argv[i]);
        if (serve) {
            char buffer[256];
            if (std::fgets(buffer, sizeof buffer, stdin) == nullptr) break;
            point = buffer;
            while (!point.empty() && (point.back() == '\n' || point.back() == '\r' || point.back() == ' '))
                point.pop_back();
            if (point.empty()) continue;
        }
        safety::Pattern pattern{};
        safety::Direction direction{};
        safety::BlockSize size{};
        if (!parse_point(point, pattern, direction, size)) {
            std::fprintf(stderr, "unknown point %s\n", point.c_str());
            return 2;
        }
        const auto origin = std::chrono::steady_clock::now();
        const io::ClockFn clock = [origin] {
            return static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin)
                    .count());
        };
        // A point is measured again and again, as the application measures it,
        // until together they took the point's time limit: a sequential pass
        // over the file alone can be over in a tenth of a second.
        std::uint64_t moved = 0;
        std::uint64_t took_ms = 0;
        while (took_ms < io::point_limit_ms) {
            auto m = io::measure_point(**file, folder, pattern, direction, size, clock, cancel);
            if (!m) {
                std::fprintf(stderr, "%s: %s\n", point.c_str(), m.error().message().c_str());
                return 1;
            }
            moved += m->bytes;
            took_ms += std::max<std::uint64_t>(m->duration_ms, 1);
        }
        const double rate = static_cast<double>(moved) * 1000.0 / static_cast<double>(took_ms);
        std::printf("%s %llu %llu %.0f\n", point.c_str(), static_cast<unsigned long long>(moved),
                    static_cast<unsigned long long>(took_ms), rate);
        std::fflush(stdout);
    }
    return 0;
}
