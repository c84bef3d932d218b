// Window mode with the launcher's own page; linked only into the launcher itself.

#include "app/gui/window_mode.hpp"
#include "app/window_mode.hpp"

namespace vella::app {

int run_window_mode(const StartupConfig& config) {
  return gui::run_window_mode_with(config, gui::embedded_ui_assets());
}

}  // namespace vella::app
