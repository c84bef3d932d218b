// The folder picker: the system's GTK dialog, cancelled and confirmed with real key
// presses on a private display.

#include "gui_harness.hpp"
#include "platform/linux/gui/gtk_desktop.hpp"
#include "platform/linux/gui/main_queue.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace vella::test::gui {
namespace {

TEST(FolderPicker, CancelAnswersNothingAndSelectAnswersTheStartFolder) {
  Xvfb xvfb;
  if (!xvfb.ok()) GTEST_SKIP() << "Xvfb did not start";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);  // no session bus here for dconf
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  platform::gtk::mark_main_thread();
  TempDir dir;
  const fs::path start = dir.path() / "Папка игр";
  fs::create_directory(start);
  const auto env = environment_with({});

  // Presses `keys` in the dialog once it shows; runs beside the dialog's own loop.
  auto press = [&](std::string keys) {
    return std::thread([&env, keys] {
      auto win = run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--pid",
                           std::to_string(::getpid())},
                          env, 20s);
      if (!win) return;
      std::this_thread::sleep_for(500ms);  // let the chooser settle into its folder
      run_tool({"xdotool", "windowfocus", "--sync", win->substr(0, win->find('\n')), "key", keys}, env);
    });
  };

  platform::gtk::GtkDesktop desktop;
  std::thread cancel = press("Escape");
  EXPECT_EQ(desktop.pick_folder(start.string()), std::nullopt);
  cancel.join();
  while (gtk_events_pending()) gtk_main_iteration();

  std::thread select = press("alt+s");
  EXPECT_EQ(desktop.pick_folder(start.string()), start.string());
  select.join();
}

}  // namespace
}  // namespace vella::test::gui
