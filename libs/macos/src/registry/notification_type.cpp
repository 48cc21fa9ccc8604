// The notification kinds a caller names when it asks the registry to be told
// of services appearing or going.
#include <optional>
#include <string_view>

#include "kalvera_macos/registry/registry.hpp"

namespace kalvera_macos::registry {

std::optional<NotificationType> notification_type_named(std::string_view name) noexcept {
    if (name == "IOServiceFirstMatch") return NotificationType::FirstMatch;
    if (name == "IOServiceTerminate") return NotificationType::Terminate;
    return std::nullopt;
}

}  // namespace kalvera_macos::registry
