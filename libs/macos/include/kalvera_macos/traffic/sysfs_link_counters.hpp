#pragma once

// The byte counters of the network interfaces from the kernel's per-interface
// statistics (sys/class/net/NAME/statistics/rx_bytes and tx_bytes) below a
// root folder; the 64-bit counters are handed on as their low 32 bits, which
// the traffic layer widens again.

#include <filesystem>

#include "kalvera_macos/traffic/link_counters.hpp"

namespace kalvera_macos::link_counters {

class SysfsLinkCounters final : public LinkCounterSource {
public:
    explicit SysfsLinkCounters(std::filesystem::path root) : root_(std::move(root)) {}
    // None when the interface folder cannot be read; interfaces without both
    // counters are left out.
    [[nodiscard]] std::optional<LinkCounterMap> read() override;

private:
    std::filesystem::path root_;
};

}  // namespace kalvera_macos::link_counters
