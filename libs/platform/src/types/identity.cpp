/*
 * Turns a PortKey into text and into a hash. Both read the controller id and the port chain, in
 * chain order.
 */
#include "kalvera_platform/types/identity.hpp"

#include <charconv>

namespace kalvera_platform::types::identity {

// A chain of 1, 4, 12 gives "1.4.12"; an empty chain gives an empty string.
std::string PortKey::port_chain_dotted() const {
    std::string out;
    out.reserve(port_chain.size() * 3);
    for (std::size_t i = 0; i < port_chain.size(); ++i) {
        if (i) out += '.';
        char buf[4];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(port_chain[i]));
        (void)ec;
        out.append(buf, end);
    }
    return out;
}

// An empty chain still leaves the "#" at the end.
std::string PortKey::text() const { return controller_id + "#" + port_chain_dotted(); }

}  // namespace kalvera_platform::types::identity

std::size_t std::hash<kalvera_platform::types::identity::PortKey>::operator()(
    const kalvera_platform::types::identity::PortKey& key) const noexcept {
    std::size_t h = std::hash<std::string>{}(key.controller_id);
    // The running hash is multiplied before the next port is mixed in, so the order of the ports
    // counts.
    for (auto p : key.port_chain) h = h * 1099511628211ULL ^ (p + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    return h;
}
