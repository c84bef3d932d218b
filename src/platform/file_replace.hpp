#pragma once
// Whole-file reads and crash-safe whole-file writes.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vella::platform {

// The file's bytes; the error is the system's description (a folder cannot be read).
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// Replaces the file's content with `bytes`: written to a temporary file in the same
// folder, flushed to disk and renamed over the target, so a crash leaves either the
// old or the new content. A target that exists but cannot be opened for writing
// (read-only, a folder) is refused and left as it is. The error is the system's
// description of the failed step.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vella::platform
