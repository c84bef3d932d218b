#pragma once
// Whole-file reads and crash-safe whole-file writes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vella::platform {

// Whole-file reads hold the file in memory: past this it is refused unread. Callers
// whose files are known to be small pass their own, lower ceiling.
inline constexpr std::uint64_t kMaxWholeFile = 256ull * 1024 * 1024;
inline constexpr std::string_view kNotRegularText = "not a regular file";
inline constexpr std::string_view kTooLargeText = "file too large";

// The file's bytes, only when it is a regular file (links followed) of at most
// `max_bytes`: a FIFO, a device or a folder is refused without blocking or reading.
// The error is the system's description, kNotRegularText or kTooLargeText.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path,
                                                        std::uint64_t max_bytes = kMaxWholeFile);

// Replaces the file's content with `bytes`: written to a temporary file in the same
// folder, flushed to disk and renamed over the target, so a crash leaves either the
// old or the new content. A symbolic link is kept: its final target is what gets
// replaced. The new file keeps the old one's permission bits. A target that exists
// but is not a regular file or cannot be opened for writing (read-only, a folder)
// is refused and left as it is. The error is the system's description of the
// failed step.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vella::platform
