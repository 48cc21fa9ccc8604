#pragma once

// The desktop start figures, taken the same way by the shell's start-up
// benchmark (`kalvera_desktop_tests --bench`) and by the bare WebKit window
// under it (bench/tools/webview_floor.cpp): the boot clock, the process's own
// start on that clock, and the memory of the process tree.

#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace kalvera_bench {

// Now, in milliseconds since boot.
inline double boot_ms() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// When this process started, in milliseconds since boot.
inline double process_start_ms() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    // Field 22 (start time in clock ticks since boot) is the 20th after the name.
    for (int i = 0; i < 20; ++i) rest >> field;
    return std::stod(field) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Sum of the proportional set sizes of this process and its descendants (kB).
// With KALVERA_BENCH_VERBOSE set, each process's share goes to standard error,
// its line led by `label`.
inline long tree_pss_kb(const char* label = "") {
    namespace fs = std::filesystem;
    std::map<int, int> parent;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    const int self = getpid();
    long total = 0;
    for (const auto& [pid, ppid] : parent) {
        int p = pid;
        bool ours = false;
        for (int hops = 0; hops < 16 && p > 1; ++hops) {
            if (p == self) {
                ours = true;
                break;
            }
            const auto it = parent.find(p);
            if (it == parent.end()) break;
            p = it->second;
        }
        if (!ours) continue;
        std::ifstream rollup(fs::path("/proc") / std::to_string(pid) / "smaps_rollup");
        std::string key;
        long value = 0;
        std::string unit;
        while (rollup >> key) {
            if (key == "Pss:") {
                rollup >> value >> unit;
                total += value;
                break;
            }
            std::getline(rollup, unit);
        }
        if (std::getenv("KALVERA_BENCH_VERBOSE") != nullptr) {
            std::ifstream comm(fs::path("/proc") / std::to_string(pid) / "comm");
            std::string name;
            std::getline(comm, name);
            std::fprintf(stderr, "  %s%s (%d): %.1f MiB PSS\n", label, name.c_str(), pid,
                         static_cast<double>(value) / 1024.0);
        }
    }
    return total;
}

// The line bench/desktop_start.sh reads from either program.
inline void print_start_figures(double first_script_boot_ms, long pss_kb) {
    std::printf("start_to_first_script_ms=%.0f pss_mib=%.1f\n", first_script_boot_ms - process_start_ms(),
                static_cast<double>(pss_kb) / 1024.0);
}

}  // namespace kalvera_bench
