#pragma once
// File operations that never overwrite: moving a file into a folder, copying it when a
// rename cannot, comparing contents, and making the copies durable.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace vella::platform {

// "{system message} (os error {code})".
std::string os_error_text(const std::error_code& ec);

// Renames `from` to `to`; fails (EEXIST) rather than replace anything at `to`.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the regular file `from` to the new file `to` (failing when `to` exists). A
// copy that fails midway is removed, so nothing half-written is left.
std::error_code copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to);

// True when both are regular files with the same bytes (links followed: callers that
// must not follow one check first).
std::expected<bool, std::error_code> same_contents(const std::filesystem::path& a, const std::filesystem::path& b);

// Writes what the file system holding `path` has cached to its disk.
std::error_code flush_file_system(const std::filesystem::path& path);

}  // namespace vella::platform
