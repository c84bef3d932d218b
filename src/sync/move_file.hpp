#pragma once
// Moving one file within an install root: the optional-file switch uses it.

#include <expected>
#include <filesystem>
#include <string>

namespace vella::sync {

// Creates the destination's folders (error: the system's text), renames over the
// destination, else copies over it ("{src} -> {dst}: {why}") and deletes the source
// ("{src}: {why}"; the copy then stays).
std::expected<void, std::string> move_file(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace vella::sync
