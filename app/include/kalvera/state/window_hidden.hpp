#pragma once

// The window-hidden flag: whether the main window is hidden while the
// application keeps running, so that background work can slow down while
// nobody looks. A process-wide latest-value flag, false at start; any thread
// may publish, every reader sees the newest value.

#include <chrono>
#include <stop_token>

namespace kalvera::background {

// Publishes the flag; every publication wakes the waiters, also one that
// does not change the value.
void set_hidden(bool hidden);

// The flag as it is now.
[[nodiscard]] bool is_hidden();

// Waits until the flag is false (at once when it already is). False when the
// stop was requested or `timeout` passed first.
bool wait_until_visible(const std::stop_token& stop, std::chrono::milliseconds timeout = std::chrono::hours(24 * 365));

}  // namespace kalvera::background
