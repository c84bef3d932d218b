#pragma once
// Optional files and stale files of a pack folder: the list the page shows, switching
// optional files into and out of ".optional_off", and the prune of the plan's "delete".

#include "core/json.hpp"
#include "sync/build_manifest.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vella::sync {

inline constexpr std::string_view kOptionalOffFolder = ".optional_off";

// The manifest's optional entries with a usable path, in manifest order:
// [{"description", "name", "path", "size"}].
json::Value optional_extras_json(const BuildManifest& manifest);

// Deletes each listed file that exists; refused paths, missing files, names another
// user planted and failed deletes are passed over. Only files and links are ever
// removed, never a folder. A folder on the way that others may write without the sticky
// bit ends the run with its refusal: nothing in it is removed.
std::expected<void, std::string> prune_build_files(const std::filesystem::path& install_root,
                                                   std::string_view pack_folder,
                                                   const std::vector<std::string>& files);

// Moves each `disable` item's file into ".optional_off", then each `restore` item's
// file back. Items go through the manifest-path rule; refused items and items that are
// not regular files are passed over. The first failed move ends the run with its text.
std::expected<void, std::string> switch_optional_files(const std::filesystem::path& install_root,
                                                       std::string_view pack_folder,
                                                       const std::vector<std::string>& disable,
                                                       const std::vector<std::string>& restore);

}  // namespace vella::sync
