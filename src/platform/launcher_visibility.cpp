#include "platform/launcher_visibility.hpp"

namespace vella::platform {

void set_launcher_visible(platform::AppHandle& app, bool visible) {
  for (platform::Window* w : app.windows()) {
    if (w == nullptr) continue;
    if (visible) {
      w->show();
      w->unminimize();
      w->set_focus();
    } else {
      w->hide();
    }
  }
}

}  // namespace vella::platform
