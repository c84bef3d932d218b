#pragma once
// What the files of a pack folder are, for the fix a refusal inside it offers: whether
// the next file check brings a removed file back, the launcher makes it again, or it is
// the player's own and would be lost.

#include "platform/owned_folder.hpp"

#include <filesystem>
#include <string_view>

namespace vella::sync {

// `rel` is "/"-separated, relative to the pack folder; fixed names compare ignoring ASCII
// case, as they would on the system the packs are made for.
platform::FileRole pack_file_role(std::string_view rel);

// The refusal place of a pack (or import destination) under `install_root`.
platform::RefusalPlace pack_refusal_place(const std::filesystem::path& install_root);

}  // namespace vella::sync
