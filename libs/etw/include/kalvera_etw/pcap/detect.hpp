#pragma once

// The installation record of the outside packet-capture driver and its
// command-line tool. Nothing on this system detects an installation: the
// record stays at "not installed".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvera_etw::pcap::detect {

enum class DriverState : std::uint8_t { NotInstalled, InstalledNotRunning, Running, Undetermined };

// "notInstalled", "installedNotRunning", "running", "undetermined".
[[nodiscard]] std::string_view driver_word(DriverState state) noexcept;

struct PcapInstallation {
    std::optional<std::string> tool_path;
    // Major, minor, build, revision.
    std::optional<std::array<std::uint16_t, 4>> version;
    DriverState driver = DriverState::NotInstalled;

    // One sentence in the UI language of this moment.
    [[nodiscard]] std::string_view explanation() const noexcept;
    // Driver versions before 1.4 cannot inject descriptors into the stream.
    [[nodiscard]] bool lacks_descriptor_injection() const noexcept;

    friend bool operator==(const PcapInstallation&, const PcapInstallation&) = default;
};

}  // namespace kalvera_etw::pcap::detect
