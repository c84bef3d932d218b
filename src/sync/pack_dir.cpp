#include "sync/pack_dir.hpp"

#include "core/console.hpp"
#include "core/text.hpp"

#include <array>
#include <string>
#include <system_error>

namespace vella::sync {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kReserved{"modes", "assets", "prefs.json", "session.json",
                                                    "settings.json"};

}  // namespace

std::string safe_pack_folder_name(std::string_view pack_folder) {
  std::string name = core::trim_ws(pack_folder);
  const auto first = name.find_first_not_of("/\\");
  if (first == std::string::npos) {
    name.clear();
  } else {
    name = name.substr(first, name.find_last_not_of("/\\") - first + 1);
  }
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/:\\") != std::string::npos) {
    std::string flat = "_";
    for (char c : name) flat += (c == '.' || c == '/' || c == ':' || c == '\\') ? '_' : c;
    return flat;
  }
  for (auto reserved : kReserved)
    if (core::ascii_iequals(name, reserved)) return name + "-mode";
  return name;
}

fs::path resolve_pack_dir(const fs::path& install_root, std::string_view pack_folder) {
  const std::string name = safe_pack_folder_name(pack_folder);
  const fs::path dir = install_root / name;
  std::error_code ec;
  (void)fs::symlink_status(dir, ec);
  if (ec) {
    const fs::path modes = install_root / "modes";
    const fs::path old = modes / name;
    std::error_code kind_ec;
    if (fs::is_directory(old, kind_ec)) {
      std::error_code mv_ec;
      fs::rename(old, dir, mv_ec);
      if (!mv_ec) {
        core::console_line("install", "migrated {} -> {}", old.string(), dir.string());
        std::error_code rm_ec;
        fs::remove(modes, rm_ec);  // only succeeds when empty
      }
    }
  }
  return dir;
}

}  // namespace vella::sync
