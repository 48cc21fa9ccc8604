// The application entry point. The window, the loopback bridge and the running
// state arrive with their own modules; until then the program starts its
// logging and reports what it can already do.
#include <cstdio>

#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/logging/setup.hpp"
#include "kalvera_platform/version.hpp"

int main(int /*argc*/, char** /*argv*/) {
    namespace logging = kalvera_platform::logging;
    // Until the configuration is read here, logging runs with its defaults and
    // without a log folder (standard output only).
    logging::init(logging::LoggingOptions{});
    logging::info("Kalvera startet", {{"version", kalvera_platform::kVersion}});

    std::printf("Kalvera %s\n", kalvera_platform::kVersion);
    std::printf("Only the libraries and their tests are built so far; run `make test`.\n");
    return 0;
}
