#pragma once

// Interface byte counters set by hand, for recorded buses and tests.

#include <mutex>
#include <optional>
#include <string_view>

#include "kalvera_macos/traffic/link_counters.hpp"

namespace kalvera_macos::link_counters {

// Counters set by hand. Thread-safe.
class FixtureLinkCounters final : public LinkCounterSource {
public:
    [[nodiscard]] std::optional<LinkCounterMap> read() override;

    void set(std::string_view name, std::uint32_t ibytes, std::uint32_t obytes);
    void remove(std::string_view name);
    // While set, reading the interface list fails.
    void fail(bool failing);

private:
    std::mutex mutex_;
    LinkCounterMap counters_;
    bool failing_ = false;
};

}  // namespace kalvera_macos::link_counters
