#pragma once
// Window mode's entry, provided by the window shell (src/app/gui/). Start-up hands it
// the configuration it chose; the returned value is the process's exit code.

#include "app/startup.hpp"

namespace vella::app {

int run_window_mode(const StartupConfig& config);

}  // namespace vella::app
