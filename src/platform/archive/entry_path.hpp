#pragma once
// How an archive entry's stored name becomes a path under the destination.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vella::platform::archive_detail {

struct EntryName {
  // The plain components, in order.
  std::vector<std::string> parts;
  // A ".." component was present (and dropped).
  bool had_dotdot = false;
};

// Cuts at the first NUL, splits on "/" and "\", drops a drive ("C:") or share
// ("\\server\share") prefix, the root, "." and ".." components.
EntryName split_entry_name(std::string_view stored);

// Whether `parts`, joined by "/", stays within the depth and length a manifest path may
// have.
bool within_path_limits(const std::vector<std::string>& parts);

}  // namespace vella::platform::archive_detail
