#pragma once
// Window mode's entry, provided by the window shell (src/app/gui/, library vella_gui).
// Start-up has set the console flag and chosen the API base; the window mode builds
// the core (core::build_app_core(config.api_base), core::make_core_handle), registers
// the dispatcher, builds the context on its 8 MiB thread and runs the event loop.
// Its return value is the process's exit code (0, or 101 when start-up fails).
//
// main() passes this function to app::run() only when the launcher is linked with the
// window shell (VELLA_HAVE_GUI); otherwise window mode ends with exit code 101.

#include "app/startup.hpp"

namespace vella::app {

int run_window_mode(const StartupConfig& config);

}  // namespace vella::app
