// The application entry point. The window, the loopback bridge and the running
// state arrive with their own modules; until then the program starts its
// logging and reports what it can already do.
#include <cstdio>

#include "kalvera_platform/version.hpp"

int main(int /*argc*/, char** /*argv*/) {
    std::printf("Kalvera %s\n", kalvera_platform::kVersion);
    std::printf("Only the libraries and their tests are built so far; run `make test`.\n");
    return 0;
}
