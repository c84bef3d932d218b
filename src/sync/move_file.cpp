/*
 * Moves one file inside an owned folder, making the destination's folders first.
 */
#include "sync/move_file.hpp"

#include "platform/path_error.hpp"

#include <fmt/format.h>

namespace vella::sync {

std::expected<void, std::string> move_file(const platform::OwnedFolder& folder, const std::filesystem::path& src,
                                           const std::filesystem::path& dst) {
  if (dst.has_parent_path()) {
    if (auto made = folder.make_dirs(dst.parent_path()); !made)
      return std::unexpected(platform::naming_path(folder.path_of(dst.parent_path()), made.error()));
  }
  // Any failed rename, not only one across file systems, falls through to the copy.
  if (folder.rename(src, dst, true)) return {};
  // Across file systems a rename cannot work; the copy gives the same outcome.
  if (auto copied = folder.copy_file(src, dst, true); !copied)
    return std::unexpected(
        fmt::format("{} -> {}: {}", folder.path_of(src).string(), folder.path_of(dst).string(), copied.error()));
  // The source is removed only after the copy succeeds, so a failure here leaves both files.
  if (auto removed = folder.remove(src); !removed)
    return std::unexpected(fmt::format("{}: {}", folder.path_of(src).string(), removed.error()));
  return {};
}

}  // namespace vella::sync
