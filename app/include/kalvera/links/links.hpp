#pragma once

// Opening outside links in the user's browser: only https addresses of at most
// 2048 bytes, without blanks or control characters, whose host is exactly one
// of the allowed destinations of this build (CMake cache variable
// KALVERA_LINK_HOSTS). The browser is started through `xdg-open` with the
// address as its one argument, never through a shell.

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_platform/os.hpp"

namespace kalvera::links {

inline constexpr std::size_t kMaxBytes = 2048;

// The allowed hosts of this build.
[[nodiscard]] std::span<const std::string_view> allowed_hosts();

// The address checked against `hosts`; the refusal sentence in the UI language.
[[nodiscard]] std::expected<void, std::string> validate(std::string_view url, std::span<const std::string_view> hosts);

// Starts a program with its arguments without waiting for it; the system's
// error text when it cannot be started.
using Launcher = std::function<std::expected<void, std::string>(const std::vector<std::string>& argv)>;

// Checks the address and starts `xdg-open` with it.
[[nodiscard]] std::expected<void, std::string> open(std::string_view url,
                                                    const Launcher& launch = kalvera_platform::os::spawn_detached,
                                                    std::span<const std::string_view> hosts = allowed_hosts());

}  // namespace kalvera::links
