#pragma once
// Where the older launcher kept its files, and the checks of a destination folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vella::upkeep {

// The older launcher's folders under the data folder's base: "Vellaquint" (holding the
// game folder "updates/Ostrel") and "Quillon". Nothing when the base is not an absolute
// path: nothing relative to the current folder is ever probed or removed.
struct LegacyLocations {
  std::filesystem::path first_root;
  std::filesystem::path second_root;
  std::filesystem::path game_dir;
};
std::optional<LegacyLocations> legacy_locations();

// True when the game folder and the folders above it up to the base are real folders
// (not links: the import never follows a link out of the old folders).
bool legacy_game_dir_present(const LegacyLocations& at);

// The path's comparison form: nearest existing folder resolved, missing names added
// back, "\" as "/", no trailing "/", lower case.
std::string normalize_path_for_compare(const std::filesystem::path& path);

// The child equals the parent or lies inside it (a sibling sharing a prefix does not).
bool path_within(const std::filesystem::path& child, const std::filesystem::path& parent);

// The page's "dest" as a destination folder, or the text the command fails with:
// trimmed, absolute, at least three components ("/" one of them), not inside an old root
// and not holding the game folder.
std::optional<std::filesystem::path> check_destination(std::string_view dest, const LegacyLocations& at,
                                                       std::string* error);

// A path as text for replies and error lines (bytes that are not UTF-8 replaced).
std::string path_text(const std::filesystem::path& p);

}  // namespace vella::upkeep
