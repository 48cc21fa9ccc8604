#include "kalvera_benchmark/run.hpp"

namespace kalvera_benchmark {

bool exceeds_link(std::uint64_t bytes, std::uint64_t duration_ms,
                  std::optional<std::uint64_t> link_bits_per_s) noexcept {
    if (!link_bits_per_s || bytes == 0) return false;
    __extension__ using u128 = unsigned __int128;
    // bits moved per second, with the duration taken at its longest possible value
    const u128 carried = u128{bytes} * 8U * 1000U;
    const u128 ceiling = u128{*link_bits_per_s} * (u128{duration_ms} + 1U);
    return carried > ceiling;
}

void mark_link_ceiling(BenchmarkRun& run) noexcept {
    for (auto& m : run.measurements) m.above_link_ceiling = exceeds_link(m.bytes, m.duration_ms, run.link_bits_per_s);
}

}  // namespace kalvera_benchmark
