#pragma once

// What the history database knows about devices without a serial number: per
// vendor and product id, how many distinct device records exist and at how many
// distinct port chains they were seen. Filled once at start; rules only read it.

#include <cstdint>
#include <map>
#include <utility>

namespace kalvera_core::diagnostics::facts {

// (vendor id, product id).
using VidPid = std::pair<std::uint16_t, std::uint16_t>;

struct HistoryFacts {
    // Distinct device records per vendor and product id.
    std::map<VidPid, std::uint32_t> records;
    // Distinct port chains those records were observed at.
    std::map<VidPid, std::uint32_t> port_chains;

    // True when there is no device record at all; the diagnostics then run
    // without history facts.
    [[nodiscard]] bool empty() const noexcept { return records.empty(); }

    friend bool operator==(const HistoryFacts&, const HistoryFacts&) = default;
};

}  // namespace kalvera_core::diagnostics::facts
