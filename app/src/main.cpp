// The application entry point. Until the window and the command layer are
// built, the program runs without a window: it watches the bus, keeps the
// history and runs the diagnostics until SIGINT or SIGTERM.
#include <malloc.h>

#include "kalvera/perf_stats/perf_stats.hpp"
#include "kalvera/startup.hpp"

int main(int argc, char** argv) {
    kalvera::perf_stats::mark_process_start();
    // Two malloc arenas rather than eight per core: some forty threads, most of
    // them idle, would otherwise each keep an arena of freed memory.
    mallopt(M_ARENA_MAX, 2);
    return kalvera::startup::run(argc, argv);
}
