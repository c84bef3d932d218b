#pragma once
// Where a pack's files live: one safe folder under the install root.

#include "platform/owned_folder.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vella::sync {

// The lock file that keeps two syncs of one pack apart; its prefix keeps it off any
// manifest path.
inline constexpr const char* kSyncLockName = ".vq-sync.lock";
// Its name before, still found on disks that can hold it.
inline constexpr const char* kOldSyncLockName = ".vq:sync.lock";

// The lock that keeps two syncs of the pack folder `pack` apart, waited for until
// `give_up` answers true (then `busy_text`). A lock file that cannot be made is the pack
// folder's doing (read-only, full, ...): "{pack folder}: {system error}". A refusal and
// the lock's own texts name their path already.
std::expected<platform::FolderLock, std::string> lock_pack_folder(const platform::OwnedFolder& pack,
                                                                  const std::function<bool()>& give_up,
                                                                  std::string_view busy_text);

// The safe folder name for a catalogue pack folder name: trimmed, flattened when
// unsafe, "-mode" appended to a reserved name.
std::string safe_pack_folder_name(std::string_view pack_folder);

// The pack folder under `install_root`. Carries a folder of the older layout
// ("modes/<name>") over when the pack folder is missing. Never creates it; fails only
// with the refusal met looking for the older folder (its own refusal comes when it is
// opened).
std::expected<std::filesystem::path, std::string> resolve_pack_dir(const std::filesystem::path& install_root,
                                                                   std::string_view pack_folder);

}  // namespace vella::sync
