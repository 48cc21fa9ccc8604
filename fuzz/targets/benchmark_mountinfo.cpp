// Fuzz target: the benchmark's reader of /proc/self/mountinfo (parse_mountinfo)
// and the look-ups on its list (mount_at, mount_holding).
//
// Every entry read is written back as a mountinfo line (paths with the
// kernel's octal escapes) and must read again to the same entry; the look-ups
// answer with the entry the list says.

#include <string>

#include <fmt/format.h>

#include "fuzz_check.hpp"
#include "kalvera_benchmark/benchmark_io.hpp"

namespace {

namespace bio = kalvera_benchmark::benchmark_io;

// The kernel's escaping of a path field: blank, tab, line break and backslash as \ooo.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\' || c == '\0' || c == '\r') {
            out += fmt::format("\\{:03o}", static_cast<unsigned char>(c));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string line_of(const bio::MountEntry& m) {
    std::string out =
        fmt::format("{} {} {}:{} {} {} {} shared:1 - {} {}", m.mount_id, m.parent_id, m.major, m.minor, escaped(m.root),
                    escaped(m.mount_point), m.mount_options, escaped(m.fs_type), escaped(m.source));
    if (!m.super_options.empty()) out += " " + m.super_options;
    return out;
}

bool holds(std::string_view point, std::string_view path) {
    if (point == "/") return path.starts_with('/');
    return path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto mounts = bio::parse_mountinfo(text);
    std::size_t lines = 0;
    for (const char c : text) lines += c == '\n';
    FUZZ_REQUIRE(mounts.size() <= lines + 1);

    std::string written;
    for (const auto& m : mounts) {
        // The option lists are single fields: no blanks in them.
        FUZZ_REQUIRE(m.mount_options.find_first_of(" \t\n") == std::string::npos);
        FUZZ_REQUIRE(m.super_options.find_first_of(" \t\n") == std::string::npos);
        FUZZ_REQUIRE(!m.mount_point.empty() && !m.fs_type.empty() && !m.source.empty());
        const auto one = bio::parse_mountinfo(line_of(m));
        if (one.size() != 1 || !(one[0] == m)) std::fprintf(stderr, "written back: %s\n", line_of(m).c_str());
        FUZZ_REQUIRE(one.size() == 1 && one[0] == m);
        written += line_of(m) + "\n";
    }
    FUZZ_REQUIRE(bio::parse_mountinfo(written) == mounts);

    for (std::size_t i = 0; i < mounts.size(); ++i) {
        const auto& point = mounts[i].mount_point;
        // The visible mount at a point is the last one listed there.
        const auto* at = bio::mount_at(mounts, point);
        FUZZ_REQUIRE(at != nullptr && at->mount_point == point && at >= &mounts[i]);
        for (const auto* later = at + 1; later < mounts.data() + mounts.size(); ++later)
            FUZZ_REQUIRE(later->mount_point != point);
        // The mount holding a path below it holds it and no longer point does.
        for (const std::string& path : {point, point + "/Kalvera-Benchmark.tmp"}) {
            const auto* holder = bio::mount_holding(mounts, path);
            if (!point.starts_with('/')) continue;
            FUZZ_REQUIRE(holder != nullptr && holds(holder->mount_point, path));
            for (const auto& m : mounts)
                if (holds(m.mount_point, path)) FUZZ_REQUIRE(m.mount_point.size() <= holder->mount_point.size());
        }
    }
    return 0;
}
