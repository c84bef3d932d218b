#pragma once
// What the disk a folder lies on lets programs do, as it is mounted: Java runs from the
// install folder, so a disk that runs nothing is said so before anything is fetched.

#include <expected>
#include <filesystem>
#include <string>

namespace vella::platform {

struct FolderDisk {
  // The folder's path with the links on the way resolved, as far as it exists (the rest
  // as given): where a program started from it really is.
  std::filesystem::path real_path;
  // Where that disk is mounted; the nearest existing folder when the mount table does not
  // say.
  std::filesystem::path mount_point;
  // Mounted noexec: no program there can be started.
  bool noexec = false;
};

// For the folder `folder` (absolute), or, where it does not exist yet, the nearest folder
// above it that does (where it would be made). The system's error when none can be read.
std::expected<FolderDisk, std::string> folder_disk(const std::filesystem::path& folder);

}  // namespace vella::platform
