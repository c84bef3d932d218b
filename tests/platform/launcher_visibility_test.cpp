/*
 * Checks that hiding and then showing the launcher records hide, show, unminimize and set_focus on
 * the window, in that order.
 */
#include "platform/launcher_visibility.hpp"
#include "support/recording_shell.hpp"

#include <gtest/gtest.h>

namespace vella::platform {
namespace {

TEST(LauncherVisibility, HideThenShowRestoresAndFocuses) {
  test::RecordingApp app;
  set_launcher_visible(app, false);
  set_launcher_visible(app, true);
  EXPECT_EQ(app.window.calls(), (std::vector<std::string>{"hide", "show", "unminimize", "set_focus"}));
}

}  // namespace
}  // namespace vella::platform
