#include "sync/optional_files.hpp"

#include "core/console.hpp"
#include "core/flags.hpp"
#include "core/text.hpp"
#include "sync/build_fetch.hpp"
#include "sync/fingerprint.hpp"
#include "platform/files.hpp"
#include "sync/manifest_path.hpp"
#include "sync/move_file.hpp"
#include "sync/pack_dir.hpp"
#include "sync/pack_roles.hpp"

#include <fmt/format.h>

#include <variant>

namespace vella::sync {
namespace fs = std::filesystem;

namespace {

std::string display_name(const ManifestEntry& e, const std::string& path) {
  std::string name = core::trim_ws(e.label.value_or(""));
  if (!name.empty()) return name;
  const auto slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.ends_with(".jar")) name.resize(name.size() - 4);
  return name;
}

// The item as a pack-relative path: leading "/" run, then the "\" run it uncovers,
// then the manifest-path rule, which refuses ".." and the like.
std::optional<std::string> switch_item_path(std::string_view item) {
  item.remove_prefix(std::min(item.size(), item.find_first_not_of('/')));
  item.remove_prefix(std::min(item.size(), item.find_first_not_of('\\')));
  return sanitize_manifest_path(item);
}

std::expected<void, std::string> move_items(const platform::OwnedFolder& folder,
                                            const std::vector<std::string>& items, const fs::path& from_dir,
                                            const fs::path& to_dir) {
  for (const auto& item : items) {
    const auto rel = switch_item_path(item);
    if (!rel) continue;
    const fs::path src = from_dir / *rel;
    // A regular file, or a link to one (the link itself is what moves). What the name
    // leads to is judged as the game will read it: a refusal on the way, or of the file
    // itself (another user's, or one others may write), is said aloud, never passed over
    // as missing nor moved into place as the player's.
    auto target = folder.target_info(src);
    if (!target) {
      if (platform::is_refusal(target.error())) return std::unexpected(target.error());
      continue;
    }
    if (target->kind != platform::FileKind::regular) continue;
    if (auto moved = move_file(folder, src, to_dir / *rel); !moved) return moved;
  }
  return {};
}

// The pack folder, held against a sync of another launcher process.
struct OpenPack {
  platform::OwnedFolder folder;
  platform::FolderLock lock;
};

// Missing (nothing to do) when the pack folder is not there.
struct Missing {};

std::expected<OpenPack, std::variant<Missing, std::string>> open_pack(const fs::path& install_root,
                                                                      std::string_view pack_folder) {
  auto dir = resolve_pack_dir(install_root, pack_folder);
  if (!dir) return std::unexpected(dir.error());
  auto folder = platform::OwnedFolder::open(*dir, false, platform::FolderLinks::followed, platform::FolderReader::game,
                                            pack_refusal_place(install_root));
  if (!folder) {
    if (platform::is_missing(folder.error())) return std::unexpected(Missing{});
    if (platform::is_refusal(folder.error())) return std::unexpected(folder.error());  // it names the folder
    return std::unexpected(fmt::format("{}: {}", dir->string(), folder.error()));
  }
  auto lock = lock_pack_folder(*folder, [] { return core::cancel_requested.load(); }, kCancelledText);
  if (!lock) return std::unexpected(lock.error());
  return OpenPack{std::move(*folder), std::move(*lock)};
}

}  // namespace

json::Value optional_extras_json(const BuildManifest& manifest) {
  json::Value out = json::Value::array();
  for (const ManifestEntry& e : manifest.entries()) {
    if (!e.extra) continue;
    const auto path = sanitize_manifest_path(e.path);
    if (!path) continue;
    out.push_back(json::Value{{"description", e.about.value_or("")},
                              {"name", display_name(e, *path)},
                              {"path", *path},
                              {"size", e.bytes}});
  }
  return out;
}

namespace {

// The error of an open_pack that found no pack folder to work in: none when it is missing.
std::expected<void, std::string> no_pack(const std::variant<Missing, std::string>& why) {
  if (std::holds_alternative<Missing>(why)) return {};
  return std::unexpected(std::get<std::string>(why));
}

}  // namespace

std::expected<void, std::string> prune_build_files(const fs::path& install_root, std::string_view pack_folder,
                                                   const std::vector<std::string>& files) {
  auto pack = open_pack(install_root, pack_folder);
  if (!pack) {
    // Only the rule about other users fails a prune; anything else leaves nothing to do.
    auto why = no_pack(pack.error());
    if (!why && platform::is_refusal(why.error())) return why;
    return {};
  }
  for (const auto& item : files) {
    const auto rel = sanitize_manifest_path(item);
    if (!rel) continue;
    // Read with links followed: a dangling link is passed over, not removed.
    auto info = pack->folder.target_info(*rel);
    if (!info) {
      if (platform::is_untrusted_folder(info.error())) return std::unexpected(info.error());
      if (platform::is_refusal(info.error())) core::console_error_line("prune", "{}", info.error());
      continue;
    }
    (void)pack->folder.remove(*rel);  // a folder of that name stays
  }
  return {};
}

std::expected<void, std::string> switch_optional_files(const fs::path& install_root, std::string_view pack_folder,
                                                       const std::vector<std::string>& disable,
                                                       const std::vector<std::string>& restore) {
  if (disable.empty() && restore.empty()) return {};
  auto pack = open_pack(install_root, pack_folder);
  if (!pack) return no_pack(pack.error());  // no pack folder: no file to move
  const fs::path off(kOptionalOffFolder);
  if (auto done = move_items(pack->folder, disable, {}, off); !done) return done;
  return move_items(pack->folder, restore, off, {});
}

}  // namespace vella::sync
