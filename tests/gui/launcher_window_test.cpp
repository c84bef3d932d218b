// The launcher itself, with its own page, under a private Xvfb: the one frameless window
// as the system sees it, the page reaching the back end through the bridge (not the
// preview mode), and the page's close control ending the process with code 0.

#include "gui_harness.hpp"
#include "support/fake_api.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace vella::test::gui {
namespace {

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

TEST(LauncherWindow, OpensTheFramelessWindowAndClosesFromThePage) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  FakeApi api;
  TempDir home;
  const auto env = environment_with({
      "DISPLAY=" + xvfb.display(), "APPDATA=" + home.path().string(), "VELLA_API_URL=" + api.base_url(),
      "VELLA_API_FALLBACKS=", "VELLA_MIRRORS=", "VELLA_DEBUG=1", "NO_AT_BRIDGE=1",
      "NO_PROXY=127.0.0.1,localhost", "no_proxy=127.0.0.1,localhost",
      // The page's web font would come from outside; it goes to a closed loopback port.
      "http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9",
      "HTTP_PROXY=http://127.0.0.1:9", "HTTPS_PROXY=http://127.0.0.1:9"});
  Child launcher({(binary_dir() / "vellaquint-launcher").string()}, env);
  ASSERT_TRUE(launcher.started());

  // The page found the bridge and called the back end (the preview mode never would).
  ASSERT_TRUE(launcher.wait_line(
      [](const std::string& l) { return l.starts_with("[window] first page call: "); }, 90s))
      << launcher.output();

  auto id = run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vellaquint Launcher$"}, env, 60s);
  ASSERT_TRUE(id) << launcher.output();
  const std::string win = first_line(*id);

  // 1280 x 720, centred on the 1920 x 1080 screen.
  auto info = run_tool({"xwininfo", "-id", win}, env);
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("Width: 1280"), std::string::npos) << *info;
  EXPECT_NE(info->find("Height: 720"), std::string::npos) << *info;
  EXPECT_NE(info->find("Absolute upper-left X:  320"), std::string::npos) << *info;
  EXPECT_NE(info->find("Absolute upper-left Y:  180"), std::string::npos) << *info;

  // No system frame, the minimum size, the program's class, its icon.
  auto props = run_tool({"xprop", "-id", win}, env);
  ASSERT_TRUE(props);
  EXPECT_TRUE(std::regex_search(*props, std::regex(R"(_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0)")))
      << *props;
  EXPECT_NE(props->find("program specified minimum size: 1020 by 574"), std::string::npos) << *props;
  EXPECT_NE(props->find("WM_CLASS(STRING) = \"vellaquint-launcher\""), std::string::npos) << *props;
  EXPECT_NE(props->find("_NET_WM_ICON(CARDINAL) = \tIcon (16 x 16)"), std::string::npos) << *props;

  // The page's close control: the right end of its title bar (76 px high, 22 px right
  // padding, a 34 px round button inside a 4 px pill edge).
  ASSERT_TRUE(run_tool({"xdotool", "mousemove", "--window", win, "1237", "38", "click", "1"}, env));
  EXPECT_EQ(launcher.wait_exit(15s), 0) << launcher.output();
}

TEST(LauncherWindow, WithoutADisplayStartUpFailsWith101) {
  FakeApi api;
  TempDir home;
  Child launcher({(binary_dir() / "vellaquint-launcher").string()},
                 environment_with({"DISPLAY", "WAYLAND_DISPLAY", "APPDATA=" + home.path().string(),
                                   "VELLA_API_URL=" + api.base_url(), "VELLA_API_FALLBACKS=",
                                   "NO_PROXY=127.0.0.1,localhost"}));
  ASSERT_TRUE(launcher.started());
  EXPECT_EQ(launcher.wait_exit(30s), 101);
  EXPECT_TRUE(launcher.wait_line(
      [](const std::string& l) { return l == "error while running Vellaquint Launcher: cannot open display"; },
      2s))
      << launcher.output();
}

}  // namespace
}  // namespace vella::test::gui
