#include "app/gui/app_context.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vella::app::gui {
namespace {

[[maybe_unused]] float distance_to_segment(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  float t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = std::fmax(0.0f, std::fmin(1.0f, t));
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

}  // namespace

std::array<std::uint8_t, kIconSize * kIconSize * 4> default_window_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
#ifdef VELLA_WINDOW_ICON_INC
  // The brand's own art (assets/icons), taken in at build time.
  static constexpr std::uint8_t kArt[] = {
#include VELLA_WINDOW_ICON_INC
  };
  static_assert(sizeof kArt == kIconSize * kIconSize * 4);
  std::copy(std::begin(kArt), std::end(kArt), px.begin());
  return px;
#else
  // Without the art: an emerald "V" on the page's dark ground, edges blended by coverage.
  constexpr float ground[3] = {0x09, 0x0A, 0x0F};
  constexpr float mark[3] = {0x34, 0xD3, 0x99};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
      const float d = std::fmin(distance_to_segment(cx, cy, 3.5f, 3.5f, 8.0f, 12.5f),
                                distance_to_segment(cx, cy, 12.5f, 3.5f, 8.0f, 12.5f));
      const float cover = std::fmax(0.0f, std::fmin(1.0f, 1.75f - d));
      auto* p = &px[static_cast<std::size_t>((y * kIconSize + x) * 4)];
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>(std::lround(ground[c] + (mark[c] - ground[c]) * cover));
      p[3] = 0xFF;
    }
  }
  return px;
#endif
}

AppContext build_app_context(const AssetTable& assets) {
  AppContext ctx;
  ctx.identity = {"Vellaquint Launcher", "0.0.62", "com.vellaquint.launcher", "vellaquint-launcher"};
  WindowSettings main;
  main.label = "main";
  main.title = "Vellaquint Launcher";
  main.start_page = "index.html";
  main.width = 1280;
  main.height = 720;
  main.min_width = 1020;
  main.min_height = 574;
  ctx.windows.push_back(main);
  ctx.security_policy = std::string(kBaseContentSecurityPolicy);
  ctx.assets = &assets;
  ctx.icon = default_window_icon();
  ctx.bridge_script = std::string(bridge_script());
  return ctx;
}

}  // namespace vella::app::gui
