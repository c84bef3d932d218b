// The launcher with the end-to-end test page embedded in place of ui/: the same start-up,
// core, dispatcher and window shell as vellaquint-launcher.

#include "app/gui/window_mode.hpp"
#include "app/startup.hpp"

namespace vella::app::gui {
const AssetTable& fixture_ui_assets();
}

int main(int argc, char** argv) {
  return vella::app::run(argc, argv, [](const vella::app::StartupConfig& config) {
    return vella::app::gui::run_window_mode_with(config, vella::app::gui::fixture_ui_assets());
  });
}
