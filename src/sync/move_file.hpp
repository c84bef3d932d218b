#pragma once
// Moving one file within a pack folder: the optional-file switch uses it.

#include "platform/owned_folder.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace vella::sync {

// Creates the destination's folders ("{folder}: {why}", a refusal whole), renames over the
// destination, else copies over it ("{src} -> {dst}: {why}") and deletes the source
// ("{src}: {why}"; the copy then stays). Both paths are relative to `folder` and never
// leave it.
std::expected<void, std::string> move_file(const platform::OwnedFolder& folder, const std::filesystem::path& src,
                                           const std::filesystem::path& dst);

}  // namespace vella::sync
