/*
 * Reads byte counters from the sysfs tree below root_, one directory per interface; an interface
 * lacking either counter is left out.
 */
#include "kalvera_macos/traffic/sysfs_link_counters.hpp"

#include "registry/sysfs_files.hpp"

namespace kalvera_macos::link_counters {

std::optional<LinkCounterMap> SysfsLinkCounters::read() {
    namespace fs = std::filesystem;
    using registry::sysfs::dec_attribute;
    std::error_code ec;
    fs::directory_iterator it(root_ / "sys/class/net", ec);
    if (ec) return std::nullopt;
    LinkCounterMap counters;
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::path stats = it->path() / "statistics";
        const auto rx = dec_attribute(stats, "rx_bytes");
        const auto tx = dec_attribute(stats, "tx_bytes");
        if (!rx || !tx) continue;
        // Cutting to 32 bits keeps the value modulo 2^32, the form that widen() expects:
        // 4294967396 becomes 100.
        counters.insert_or_assign(it->path().filename().string(),
                                  LinkCounter{static_cast<std::uint32_t>(*rx), static_cast<std::uint32_t>(*tx)});
    }
    return counters;
}

}  // namespace kalvera_macos::link_counters
