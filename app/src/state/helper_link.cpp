#include "kalvera/state/helper_link.hpp"

#include <utility>

namespace kalvera::helper_client {

// The standard mutex has no poisoned state: a crash inside a section of this
// link unwinds and releases the lock, so every reader below takes it plainly.

std::optional<TierMode> HelperLink::mode() const {
    std::lock_guard lock(mode_mutex_);
    return mode_;
}

TierBState HelperLink::state_of(TierMode tier) const {
    if (mode() != tier) return TierIdle{};
    std::lock_guard lock(inbox_mutex_);
    return inbox_.state;
}

void HelperLink::set_state(TierBState state) {
    running_.exchange(std::holds_alternative<TierRunning>(state));
    std::lock_guard lock(inbox_mutex_);
    inbox_.state = std::move(state);
}

kalvera_etw::pcap::parser::PcapStats HelperLink::pcap_stats() const {
    std::lock_guard lock(inbox_mutex_);
    return inbox_.pcap.stats;
}

std::optional<std::string> HelperLink::pcap_stopped() const {
    std::lock_guard lock(inbox_mutex_);
    return inbox_.pcap_stopped;
}

}  // namespace kalvera::helper_client
