// The application entry point: the window when a display exists, otherwise
// the program without one (with --serve, the page in a browser), until the
// user quits or SIGINT, SIGTERM or SIGHUP ends it.
#include "kalvera/perf_stats/perf_stats.hpp"
#include "kalvera/startup.hpp"
#include "kalvera/startup/signals.hpp"

int main(int argc, char** argv) {
    // Before anything that could start a thread: every thread inherits the
    // mask, and only the signal watch's thread takes the quit signals.
    kalvera::startup::block_quit_signals();
    kalvera::perf_stats::mark_process_start();
    return kalvera::startup::run(argc, argv);
}
