#pragma once
// An offered build the player cannot install: said once per offered build. The build
// last told of is remembered in the data folder.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vella::upkeep {

// "launcher_update_notice" in the data folder: the digest of the build last told of.
inline constexpr std::string_view kUpdateNoticeFile = "launcher_update_notice";

// What the page is given instead of an offer when the launcher in `folder` can be
// replaced only by its owner: {"owner_only": folder, "sha256": digest}.
nlohmann::json owner_only_notice(const std::filesystem::path& folder, std::string_view sha256);

// Whether the build `sha256` is still to be told of, and if so remembers it as told
// (when the data folder can keep it: else it is told again at the next start).
bool tell_once(const std::filesystem::path& data_dir, std::string_view sha256);

// The text app_update refuses with where the launcher can be replaced only by its owner.
std::string owner_only_text(const std::filesystem::path& folder);

}  // namespace vella::upkeep
