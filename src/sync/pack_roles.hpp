#pragma once
// What the files of a pack folder are, for the fix a refusal inside it offers: whether
// the next file check brings a removed file back, the launcher makes it again, or it is
// the player's own and would be lost.

#include "platform/owned_folder.hpp"

#include <filesystem>
#include <string_view>

namespace vella::sync {

// `rel` is "/"-separated, relative to the pack folder; fixed names of the game's compare
// as the file check compares them (ignoring case, as on the system the packs are made
// for); the names the launcher itself gives (".optional_off", the ".vq-" and older ".vq:" ones) exactly.
platform::FileRole pack_file_role(std::string_view rel);

// The install root of the pack folder `pack_dir`: its parent, or the folder above
// "modes" for a pack of the older layout ("modes/<name>").
std::filesystem::path pack_install_root(const std::filesystem::path& pack_dir);

// The refusal place of a pack (or import destination) under `install_root`.
platform::RefusalPlace pack_refusal_place(const std::filesystem::path& install_root);

}  // namespace vella::sync
