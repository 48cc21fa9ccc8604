// The application entry point: the window when a display exists, otherwise
// the program without one (with --serve, the page in a browser), until the
// user quits or SIGINT, SIGTERM or SIGHUP ends it (one the process was started
// with ignored stays ignored).
#include "kalvera/perf_stats/perf_stats.hpp"
#include "kalvera/startup.hpp"
#include "kalvera/startup/signals.hpp"

namespace {

// The libraries' own constructors run before main, and some start threads
// there (WebKit's memory scavenger does): a thread started then would keep
// the quit signals deliverable, and a SIGTERM the kernel hands to it would
// end the process by the default action. The executable's pre-init entries
// run before any library constructor, so the mask is set here first, and the
// signals the process was started with ignored are noted before anything
// could change them.
void block_quit_signals_before_libraries(int, char**, char**) { kalvera::startup::block_quit_signals_at_exec(); }

[[gnu::used,
  gnu::section(".preinit_array")]] void (*const kBlockBeforeLibraries)(int, char**,
                                                                       char**) = &block_quit_signals_before_libraries;

}  // namespace

int main(int argc, char** argv) {
    // Again, for what the pre-init step does not do: children get the
    // signals unblocked, and a watch made later finds the mask in place.
    kalvera::startup::block_quit_signals();
    kalvera::perf_stats::mark_process_start();
    return kalvera::startup::run(argc, argv);
}
