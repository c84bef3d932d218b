// The folder picker: the system's GTK dialog, cancelled and confirmed with real key
// presses on a private display.

#include "gui_harness.hpp"
#include "platform/linux/gui/gtk_desktop.hpp"
#include "platform/linux/gui/main_queue.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>

namespace vella::test::gui {
namespace {

TEST(FolderPicker, CancelAnswersNothingAndSelectAnswersTheStartFolder) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);  // no session bus here for dconf
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  platform::gtk::mark_main_thread();
  TempDir dir;
  const fs::path start = dir.path() / "Папка игр";
  fs::create_directory(start);
  const auto env = environment_with({});

  // Presses `keys` in the dialog once it shows, and again while it is still shown, until
  // the pick has returned: a key that lands before the chooser takes keys is lost, and no
  // pause could say when it does. Runs beside the dialog's own loop.
  std::atomic<bool> returned{false};
  auto press = [&](std::string keys) {
    returned = false;
    return std::thread([&env, &returned, keys] {
      const std::string pid = std::to_string(::getpid());
      while (!returned) {
        auto win = run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--pid", pid}, env, 2s);
        if (!win || returned) continue;
        run_tool({"xdotool", "windowfocus", "--sync", win->substr(0, win->find('\n')), "key", keys},
                 env, 2s);
      }
    });
  };
  // The dialog's window goes away on the display only once GTK has sent its requests.
  auto finish = [&](std::thread& presser) {
    returned = true;
    gdk_display_flush(gdk_display_get_default());
    presser.join();
    while (gtk_events_pending()) gtk_main_iteration();
  };

  platform::gtk::GtkDesktop desktop;
  std::thread cancel = press("Escape");
  EXPECT_EQ(desktop.pick_folder(start.string()), std::nullopt);
  finish(cancel);

  std::thread select = press("alt+s");
  EXPECT_EQ(desktop.pick_folder(start.string()), start.string());
  finish(select);
}

}  // namespace
}  // namespace vella::test::gui
