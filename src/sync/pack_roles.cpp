#include "sync/pack_roles.hpp"

#include "platform/own_names.hpp"
#include "sync/optional_files.hpp"
#include "sync/path_rules.hpp"

#include <string>
#include <vector>

namespace vella::sync {
namespace {

// `path` is `item` or lies under it.
bool at_or_under(std::string_view path, std::string_view item) {
  return path == item || (path.size() > item.size() && path.starts_with(item) && path[item.size()] == '/');
}

// Files of the game's that only the player makes: settings, worlds, pictures, logs.
const std::vector<std::string> kPlayersOwn = {"options.txt", "optionsof.txt", "optionsshaders.txt", "servers.dat",
                                              "saves",       "screenshots",   "resourcepacks",      "shaderpacks",
                                              "logs",        "crash-reports"};

}  // namespace

platform::FileRole pack_file_role(std::string_view rel) {
  using platform::FileFate;
  while (rel.starts_with("./")) rel.remove_prefix(2);
  while (rel.ends_with('/')) rel.remove_suffix(1);
  // The sync's lock at the top, and the temporary files a write leaves beside its target
  // in any folder.
  const auto slash = rel.rfind('/');
  if (platform::is_own_name(rel.substr(slash == std::string_view::npos ? 0 : slash + 1)))
    return {FileFate::launcher, false, {}};
  // Switched-off files lie under exactly this name at the top (switch_optional_files).
  // Switched on again, a mod missing there is fetched by the next file check.
  if (at_or_under(rel, kOptionalOffFolder)) return {FileFate::switched_off, false, {}};
  // What the file check always checks by digest (and deletes when the pack does not list
  // it) is the pack's own.
  if (needs_hash_check(rel, {}, {})) return {FileFate::pack, true, {}};
  if (path_matches_list(rel, kPlayersOwn)) return {FileFate::lost, true, {}};
  return {FileFate::maybe_pack, true, {}};
}

std::filesystem::path pack_install_root(const std::filesystem::path& pack_dir) {
  std::filesystem::path dir = pack_dir;
  while (dir.has_relative_path() && (dir.filename().empty() || dir.filename() == ".")) dir = dir.parent_path();
  std::filesystem::path root = dir.parent_path();
  if (root.filename() == "modes" && root.has_relative_path()) root = root.parent_path();
  return root;
}

platform::RefusalPlace pack_refusal_place(const std::filesystem::path& install_root) {
  return {install_root, &pack_file_role};
}

}  // namespace vella::sync
