#pragma once
// Hiding the launcher while the game runs and bringing it back afterwards.

#include "platform/window.hpp"

namespace vella::platform {

// Visible: every window is shown, restored from minimised and focused, in that order;
// otherwise hidden. The shell carries the operations to its event loop; a failed one
// does not stop the next.
void set_launcher_visible(platform::AppHandle& app, bool visible);

}  // namespace vella::platform
