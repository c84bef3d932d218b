#pragma once
// Everything the window shell is told about the launcher: identity, the one window, the
// page's security policy, the embedded files, the window icon and the bridge script.

#include "app/gui/assets.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vella::app::gui {

inline constexpr std::string_view kPageScheme = "vellaquint";
inline constexpr std::string_view kPageHost = "app";
inline constexpr std::string_view kBridgeHandler = "vella";
inline constexpr int kIconSize = 16;

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
};

struct WindowSettings {
  std::string label;
  std::string title;
  std::string start_page;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool resizable = true;
  bool frameless = true;
  bool transparent = true;
  bool visible = true;
  bool focused = true;
  bool persistent_storage = true;
};

struct AppContext {
  AppIdentity identity;
  std::vector<WindowSettings> windows;  // exactly one, "main"
  std::string security_policy;          // the base text; HTML answers add the hashes
  const AssetTable* assets = nullptr;
  std::array<std::uint8_t, kIconSize * kIconSize * 4> icon{};  // RGBA, opaque
  std::string bridge_script;
};

// The page-side bridge: the frozen global `__VELLA_BRIDGE__` with invoke, listen and
// the native side's __emit.
std::string_view bridge_script();

// The brand's small mark on a dark ground, 16 x 16 RGBA.
std::array<std::uint8_t, kIconSize * kIconSize * 4> default_window_icon();

AppContext build_app_context(const AssetTable& assets);

}  // namespace vella::app::gui
