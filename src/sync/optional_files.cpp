#include "sync/optional_files.hpp"

#include "core/text.hpp"
#include "platform/files.hpp"
#include "sync/manifest_path.hpp"
#include "sync/move_file.hpp"
#include "sync/pack_dir.hpp"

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

std::expected<void, std::string> move_items(const std::vector<std::string>& items, const fs::path& from_dir,
                                            const fs::path& to_dir) {
  for (const auto& item : items) {
    const auto rel = switch_item_path(item);
    if (!rel) continue;
    const fs::path src = from_dir / *rel;
    if (!platform::is_regular_file(src)) continue;
    if (auto moved = move_file(src, to_dir / *rel); !moved) return moved;
  }
  return {};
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

void prune_build_files(const fs::path& install_root, std::string_view pack_folder,
                       const std::vector<std::string>& files) {
  const fs::path dir = resolve_pack_dir(install_root, pack_folder);
  for (const auto& item : files) {
    const auto rel = sanitize_manifest_path(item);
    if (!rel) continue;
    const fs::path path = dir / *rel;
    if (!platform::metadata_readable(path)) continue;
    (void)platform::remove_file(path);  // a folder of that name stays
  }
}

std::expected<void, std::string> switch_optional_files(const fs::path& install_root, std::string_view pack_folder,
                                                       const std::vector<std::string>& disable,
                                                       const std::vector<std::string>& restore) {
  const fs::path dir = resolve_pack_dir(install_root, pack_folder);
  const fs::path off = dir / kOptionalOffFolder;
  if (auto done = move_items(disable, dir, off); !done) return done;
  return move_items(restore, off, dir);
}

}  // namespace vella::sync
