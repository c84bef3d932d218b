/*
 * Sorts files under the assets folder by how a refusal there is fixed: a top-level "jre-" plus
 * digits folder and everything in it is a runtime, anything else launcher-made.
 */
#include "game/folder_roles.hpp"

namespace vella::game {

namespace {

bool is_runtime_name(std::string_view name) {
  // "jre-" alone or followed by any non-digit, such as "jre-17a", is no runtime name.
  if (!name.starts_with("jre-") || name.size() == 4) return false;
  for (const char c : name.substr(4))
    if (c < '0' || c > '9') return false;
  return true;
}

platform::FileRole runtime_file_role(std::string_view) { return {platform::FileFate::runtime, true, {}}; }

}  // namespace

platform::FileRole assets_file_role(std::string_view rel) {
  while (rel.starts_with("./")) rel.remove_prefix(2);
  // The first segment, or the whole name without '/': "jre-21/bin/java" gives "jre-21".
  const std::string_view first = rel.substr(0, rel.find('/'));
  if (is_runtime_name(first)) return {platform::FileFate::runtime, true, std::filesystem::path(first)};
  return {platform::FileFate::launcher, true, {}};
}

platform::RefusalPlace assets_refusal_place(const std::filesystem::path& install_root) {
  return {install_root, &assets_file_role};
}

platform::RefusalPlace runtime_refusal_place(const std::filesystem::path& install_root) {
  return {install_root, &runtime_file_role};
}

}  // namespace vella::game
