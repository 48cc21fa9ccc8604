// Fuzz target: the benchmark's reader of /proc/swaps (parse_swaps). The areas
// read are written back in the kernel's table form and must read again to the
// same list.

#include <string>

#include <fmt/format.h>

#include "fuzz_check.hpp"
#include "kalvera_benchmark/benchmark_io.hpp"

namespace {

namespace bio = kalvera_benchmark::benchmark_io;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto areas = bio::parse_swaps(fuzz::as_text(data, size));
    std::string table = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
    for (const auto& area : areas) {
        FUZZ_REQUIRE(area.path.starts_with('/'));
        table += fmt::format("{}\t{}\t\t8388604\t\t0\t\t-2\n", escaped(area.path), area.is_file ? "file" : "partition");
    }
    const auto again = bio::parse_swaps(table);
    if (again != areas) std::fprintf(stderr, "written back:\n%s", table.c_str());
    FUZZ_REQUIRE(again == areas);
    return 0;
}
