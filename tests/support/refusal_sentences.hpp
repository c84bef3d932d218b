#pragma once
// The folder rule's sentences for the shapes the game's tests make, written out: a
// folder or a file of the game's that everyone may write, the player (root here) its
// owner.

#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace vella::test {

inline std::string world_folder_refusal(const std::filesystem::path& f) {
  return fmt::format(
      "refused: other users may write to {0} (owner root, mode 0777) and the game reads it by path, so nothing in "
      "it is used; take their write access away (chmod o-w {0})",
      f.string());
}

inline std::string world_file_refusal(const std::filesystem::path& f) {
  return fmt::format(
      "refused: other users may write to the file {0} (owner root, mode 0666) and the game reads it by path, so it "
      "is not used; take their write access away (chmod o-w {0})",
      f.string());
}

}  // namespace vella::test
