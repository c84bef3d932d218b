#include "upkeep/update_notice.hpp"

#include "core/data_folder.hpp"
#include "core/text.hpp"
#include "platform/owned_folder.hpp"

#include <fmt/format.h>

namespace vella::upkeep {

nlohmann::json owner_only_notice(const std::filesystem::path& folder, std::string_view sha256) {
  return nlohmann::json{{"owner_only", core::to_valid_utf8(folder.string())}, {"sha256", std::string(sha256)}};
}

bool tell_once(const std::filesystem::path& data_dir, std::string_view sha256) {
  // Only a folder judged the player's is read or written: another user could plant a
  // digest to keep a notice from being shown.
  if (core::keeps_nothing(core::ensure_data_folder(data_dir, /*create=*/false))) return true;
  auto folder = platform::OwnedFolder::open(data_dir, false);
  if (!folder) return true;
  if (auto told = folder->read_file(kUpdateNoticeFile, 256); told && core::trim_ws(*told) == sha256) return false;
  (void)folder->write_file(kUpdateNoticeFile, std::string(sha256) + "\n", 0600);
  return true;
}

std::string owner_only_text(const std::filesystem::path& folder) {
  return fmt::format("the launcher in {} can be updated only by the owner of that folder",
                     core::to_valid_utf8(folder.string()));
}

}  // namespace vella::upkeep
