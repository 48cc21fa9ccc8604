#pragma once

// Handing work to the GLib main loop, the only thread that touches GTK and WebKit.

#include <functional>

namespace kalvera::shell {

// Runs a callable once on the default main context (safe from any thread).
void run_on_main(std::function<void()> fn);
// Runs a callable once on the default main context after `delay_ms` milliseconds.
void run_on_main_after(unsigned delay_ms, std::function<void()> fn);

}  // namespace kalvera::shell
