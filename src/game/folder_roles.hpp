#pragma once
// What the files of the game's shared folders under an install root are, for the fix a
// refusal there offers: a Java runtime is removed whole and fetched again, anything else
// in the assets (objects, indexes, markers, locks) the launcher makes again.

#include "platform/owned_folder.hpp"

#include <filesystem>
#include <string_view>

namespace vella::game {

// `rel` relative to the assets folder: "jre-N" and all below it belong to that runtime.
platform::FileRole assets_file_role(std::string_view rel);

// The assets folder (install root / "assets") opened as its own root.
platform::RefusalPlace assets_refusal_place(const std::filesystem::path& install_root);

// A runtime folder (install root / "assets" / "jre-N") opened as its own root.
platform::RefusalPlace runtime_refusal_place(const std::filesystem::path& install_root);

}  // namespace vella::game
