#include "sync/pack_dir.hpp"

#include "core/console.hpp"
#include "core/text.hpp"
#include "platform/owned_folder.hpp"
#include "platform/path_error.hpp"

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
  // A NUL ends the name for the system ("..\0x" would open ".."), so it flattens too.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/:\\\0", 4)) != std::string::npos) {
    std::string flat = "_";
    for (char c : name) flat += (c == '.' || c == '/' || c == ':' || c == '\\' || c == '\0') ? '_' : c;
    return flat;
  }
  for (auto reserved : kReserved)
    if (core::ascii_iequals(name, reserved)) return name + "-mode";
  return name;
}

std::expected<platform::FolderLock, std::string> lock_pack_folder(const platform::OwnedFolder& pack,
                                                                  const std::function<bool()>& give_up,
                                                                  std::string_view busy_text) {
  auto lock = platform::FolderLock::acquire(pack, kSyncLockName, give_up, busy_text);
  if (lock || lock.error() == busy_text) return lock;
  return std::unexpected(platform::naming_path(pack.root(), lock.error()));
}

std::expected<fs::path, std::string> resolve_pack_dir(const fs::path& install_root, std::string_view pack_folder) {
  const std::string name = safe_pack_folder_name(pack_folder);
  const fs::path dir = install_root / name;
  // The install root, "modes" and the old folder are judged as every other path of a
  // pack: nothing another user could have put in place is moved. Only a pack folder that
  // is not there is looked for under "modes"; where the install root or the pack folder
  // cannot be looked at, opening the pack folder says why.
  auto root = platform::OwnedFolder::open(install_root, false, platform::FolderLinks::followed);
  if (!root) return dir;
  if (auto here = root->info(name); here || !platform::is_missing(here.error())) return dir;
  const fs::path old = fs::path("modes") / name;
  auto found = root->target_info(old);
  // A "modes" others may change would leave the player's worlds behind it for a fresh
  // download: said aloud. Another user's entry in a sticky folder on the way counts as
  // missing, as everywhere on the way.
  if (!found && platform::is_untrusted_folder(found.error())) return std::unexpected(found.error());
  if (found && found->kind == platform::FileKind::directory && root->rename(old, name, false)) {
    core::console_line("install", "migrated {} -> {}", (install_root / old).string(), dir.string());
    // Only an empty folder goes; a "modes" link stays whatever it points at.
    (void)root->remove_folder("modes");
  }
  return dir;
}

}  // namespace vella::sync
