#pragma once

// The byte counters of the network interfaces: 32-bit totals of bytes received
// and sent per interface name, as the system's interface list gives them. The
// live source reads that list (getifaddrs); the hand-set source of recorded buses
// and tests is fixture_link_counters.hpp (kalvera_macos_fixtures).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kalvera_macos::link_counters {

struct LinkCounter {
    std::uint32_t ibytes = 0;  // received
    std::uint32_t obytes = 0;  // sent

    friend bool operator==(const LinkCounter&, const LinkCounter&) = default;
};

// By interface name; a later entry of the same name replaced an earlier one.
using LinkCounterMap = std::map<std::string, LinkCounter, std::less<>>;

class LinkCounterSource {
public:
    virtual ~LinkCounterSource() = default;
    // The counters of every interface that has them; none when the interface
    // list cannot be read.
    [[nodiscard]] virtual std::optional<LinkCounterMap> read() = 0;
};

// The system's interface list: every link-layer entry with a name, an address
// and a statistics block (names with invalid UTF-8 repaired).
class SystemLinkCounters final : public LinkCounterSource {
public:
    [[nodiscard]] std::optional<LinkCounterMap> read() override;
};

}  // namespace kalvera_macos::link_counters
