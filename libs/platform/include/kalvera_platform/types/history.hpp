#pragma once

// The sources of past device history that can be imported, and whether each
// one can be used. This system offers none; the records stay part of the
// vocabulary the page shares with the other edition.

#include <cstdint>
#include <optional>
#include <string_view>

#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/types/capability.hpp"

namespace kalvera_platform::types::history {

enum class HistorySourceKind : std::uint8_t {
    DevPkeyTimestamps,
    KernelPnpEventLog,
    RegistryEnum,
    DriverFrameworksLog,
    SetupApiLog,
};

struct HistorySourceInfo {
    HistorySourceKind kind = HistorySourceKind::DevPkeyTimestamps;
    bool available = false;
    // The source must first be switched on.
    bool requires_activation = false;
    // Reading it needs administrator rights.
    bool requires_elevation = false;
    std::optional<capability::CapabilityBlocker> blocker;

    friend bool operator==(const HistorySourceInfo&, const HistorySourceInfo&) = default;
};

template <class Sink>
void write_json(Sink& sink, const HistorySourceInfo& value);

}  // namespace kalvera_platform::types::history

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::history::HistorySourceKind> {
    using E = kalvera_platform::types::history::HistorySourceKind;
    static constexpr std::string_view type_name = "HistorySourceKind";
    static constexpr EnumWord<E> words[] = {
        {E::DevPkeyTimestamps, "devPkeyTimestamps", "DevPkeyTimestamps"},
        {E::KernelPnpEventLog, "kernelPnpEventLog", "KernelPnpEventLog"},
        {E::RegistryEnum, "registryEnum", "RegistryEnum"},
        {E::DriverFrameworksLog, "driverFrameworksLog", "DriverFrameworksLog"},
        {E::SetupApiLog, "setupApiLog", "SetupApiLog"},
    };
};
