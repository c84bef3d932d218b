#include "game/java_folder.hpp"

#include "platform/folder_disk.hpp"

#include <fmt/format.h>

namespace vella::game {

std::optional<std::string> java_folder_refusal(const std::filesystem::path& install_root) {
  const auto colon = [](const std::filesystem::path& p) {
    return fmt::format(
        "the install folder {} has \":\" in its path, and Java cannot run from a folder whose path holds \":\"; "
        "choose another install folder",
        p.string());
  };
  if (install_root.native().find(':') != std::string::npos) return colon(install_root);
  auto disk = platform::folder_disk(install_root);
  if (!disk) return std::nullopt;
  if (disk->real_path.native().find(':') != std::string::npos) return colon(disk->real_path);
  if (disk->noexec)
    return fmt::format(
        "the install folder {} is on a disk mounted noexec at {}, so Java cannot run from it; mount that disk with "
        "exec (the option user in /etc/fstab implies noexec) or choose an install folder on another disk",
        install_root.string(), disk->mount_point.string());
  return std::nullopt;
}

}  // namespace vella::game
