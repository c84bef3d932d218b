#pragma once
// File operations that never overwrite: moving a file into a folder, copying it when a
// rename cannot, comparing contents, and making the copies durable.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/os_error.hpp"

namespace vella::platform {

// True when both are regular files with the same bytes (links followed: callers that
// must not follow one check first). Never blocks on a FIFO at either name.
std::expected<bool, std::error_code> same_contents(const std::filesystem::path& a, const std::filesystem::path& b);

// Writes what the file system holding `path` has cached to its disk.
std::error_code flush_file_system(const std::filesystem::path& path);

}  // namespace vella::platform
