// The application entry point. Until the window and the command layer are
// built, the program runs without a window: it watches the bus, keeps the
// history and runs the diagnostics until SIGINT or SIGTERM.
#include "kalvera/perf_stats/perf_stats.hpp"
#include "kalvera/startup.hpp"

int main(int argc, char** argv) {
    kalvera::perf_stats::mark_process_start();
    return kalvera::startup::run(argc, argv);
}
