#pragma once
// Small files that hold secrets (the saved session's bearer token): private to the
// user from their first byte, replaced through a named temporary file.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vella::platform {

// Writes `bytes` to `tmp` (created or truncated, owner-only access before any byte is
// written), flushes it to disk and renames it over `target`. Creates no folder. On a
// failure the temporary file stays as it is. The error is the system's description.
std::expected<void, std::string> write_private_file(const std::filesystem::path& tmp,
                                                    const std::filesystem::path& target, std::string_view bytes);

}  // namespace vella::platform
