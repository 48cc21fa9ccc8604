/*
 * Reads the byte counters of network interfaces from the address list of getifaddrs(). read()
 * walks the list and keeps the entries for which counters_of() finds link-layer statistics; the
 * address family decides how the attached block must be read. An interface can appear once per
 * address, and its IP entries are passed over.
 */
#include "kalvera_macos/traffic/link_counters.hpp"

#include <ifaddrs.h>
#include <sys/socket.h>

#include <cstring>
#include <span>

#if defined(__linux__)
#include <linux/if_link.h>
#include <linux/if_packet.h>
#elif defined(__APPLE__)
#include <net/if.h>
#include <net/if_dl.h>
#endif

#include "kalvera_macos/iokit.hpp"

namespace kalvera_macos::link_counters {

namespace {

// The counters of one link-layer entry, from the statistics block the system
// attaches to it.
std::optional<LinkCounter> counters_of(const ifaddrs& entry) {
#if defined(__linux__)
    // Link-layer entries are of the packet family; their statistics block
    // holds the 32-bit counters.
    if (entry.ifa_addr->sa_family != AF_PACKET) return std::nullopt;
    // The family check has to come first, because ifa_data is an untyped pointer and its layout
    // depends on the family.
    rtnl_link_stats stats{};
    std::memcpy(&stats, entry.ifa_data, sizeof(stats));
    return LinkCounter{stats.rx_bytes, stats.tx_bytes};
#elif defined(__APPLE__)
    if (entry.ifa_addr->sa_family != AF_LINK) return std::nullopt;
    if_data data{};
    std::memcpy(&data, entry.ifa_data, sizeof(data));
    return LinkCounter{data.ifi_ibytes, data.ifi_obytes};
#else
    (void)entry;
    return std::nullopt;
#endif
}

}  // namespace

std::optional<LinkCounterMap> SystemLinkCounters::read() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    LinkCounterMap counters;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Address and data may be null in a valid list, and counters_of() reads through both
        // without checking.
        if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr || entry->ifa_data == nullptr) continue;
        const auto counter = counters_of(*entry);
        if (!counter) continue;
        const std::span<const char> name(entry->ifa_name, std::strlen(entry->ifa_name));
        counters.insert_or_assign(iokit::buffer_to_string(name), *counter);
    }
    freeifaddrs(list);
    return counters;
}

}  // namespace kalvera_macos::link_counters
