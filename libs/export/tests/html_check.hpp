#pragma once

// Runs the pages through html5lib (Debian python3-html5lib) and returns what it
// saw per file: parse errors, script elements, SVG nodes and visible texts.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace export_test {

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (const char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

inline nlohmann::json parse_pages(const std::vector<std::filesystem::path>& files) {
    std::string cmd = "/usr/bin/python3 " + shell_quote(std::string(KALVERA_TEST_DATA_DIR) + "/html_check.py");
    for (const auto& f : files) cmd += " " + shell_quote(f.string());
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr) return nullptr;
    std::string out;
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    const int rc = ::pclose(pipe);
    if (rc != 0) return nullptr;
    return nlohmann::json::parse(out, nullptr, false);
}

inline void write_text(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace export_test
