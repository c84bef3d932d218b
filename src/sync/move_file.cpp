#include "sync/move_file.hpp"

#include "platform/files.hpp"

#include <fmt/format.h>

namespace vella::sync {

std::expected<void, std::string> move_file(const std::filesystem::path& src, const std::filesystem::path& dst) {
  if (dst.has_parent_path()) {
    if (auto made = platform::create_directories(dst.parent_path()); !made) return made;
  }
  if (platform::rename_replace(src, dst)) return {};
  // Across file systems a rename cannot work; the copy gives the same outcome.
  if (auto copied = platform::copy_file_replace(src, dst); !copied)
    return std::unexpected(fmt::format("{} -> {}: {}", src.string(), dst.string(), copied.error()));
  if (auto removed = platform::remove_file(src); !removed)
    return std::unexpected(fmt::format("{}: {}", src.string(), removed.error()));
  return {};
}

}  // namespace vella::sync
