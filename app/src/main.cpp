// The application entry point. Until the window and the command layer are
// built, the program runs without a window: it watches the bus, keeps the
// history and runs the diagnostics until SIGINT or SIGTERM.
#include "kalvera/startup.hpp"

int main(int argc, char** argv) { return kalvera::startup::run(argc, argv); }
