// What the window is built from.

#include "app/gui/app_context.hpp"
#include "app/gui/window_mode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vella::app::gui {
namespace {

TEST(AppContext, OneFramelessMainWindowWithTheBrandIcon) {
  const AppContext ctx = build_app_context(embedded_ui_assets());
  EXPECT_EQ(ctx.identity.product_name, "Vellaquint Launcher");
  EXPECT_EQ(ctx.identity.version, "0.0.62");
  EXPECT_EQ(ctx.identity.identifier, "com.vellaquint.launcher");
  EXPECT_EQ(ctx.identity.package_name, "vellaquint-launcher");
  ASSERT_EQ(ctx.windows.size(), 1u);
  const WindowSettings& w = ctx.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Vellaquint Launcher");
  EXPECT_EQ(w.start_page, "index.html");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280, 720));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(1020, 574));
  EXPECT_TRUE(w.frameless);
  EXPECT_TRUE(w.transparent);
  EXPECT_EQ(ctx.assets, &embedded_ui_assets());

  // 16 x 16 RGBA, every pixel opaque, the brand's art when the repository has it.
  ASSERT_EQ(ctx.icon.size(), 1024u);
  for (std::size_t i = 3; i < ctx.icon.size(); i += 4) EXPECT_EQ(ctx.icon[i], 0xFF) << i;
  std::ifstream art(VELLA_TEST_SOURCE_DIR "/assets/icons/window-icon-16.rgba", std::ios::binary);
  if (art) {
    const std::string bytes{std::istreambuf_iterator<char>(art), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(std::equal(ctx.icon.begin(), ctx.icon.end(), bytes.begin(), bytes.end(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
  }
}

TEST(AppContext, ShellSettingsFollowTheContext) {
  const AppContext ctx = build_app_context(embedded_ui_assets());
  const auto c = make_shell_config(ctx, "/data");
  EXPECT_EQ(c.scheme + "://" + c.host + c.start_path, "vellaquint://app/index.html");
  EXPECT_EQ(c.web_data_dir, "/data/webview");
  EXPECT_EQ(c.icon_size, 16);
  EXPECT_EQ(c.bridge_handler, "vella");
  EXPECT_NE(c.bridge_script.find("__VELLA_BRIDGE__"), std::string::npos);
  auto page = c.serve("/");
  if (page.found) {
    EXPECT_EQ(page.mime, "text/html");
    EXPECT_TRUE(page.content_security_policy.has_value());
  }
}

}  // namespace
}  // namespace vella::app::gui
