#pragma once
// File operations that never overwrite: moving a file into a folder, copying it when a
// rename cannot, comparing contents.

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

}  // namespace vella::platform
