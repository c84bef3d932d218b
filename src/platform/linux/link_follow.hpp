#pragma once
// Following the player's links in a pack or assets folder: every link wherever it
// leads, but through nothing that another local user could have planted.
//
// An entry (a link or a folder) that lies in a folder others may write (group or world
// write bit) is followed only when the player, root or that folder's owner made it; any
// other counts as missing, as a dangling link does. The kernel keeps a like guard for
// links in its own walks (fs.protected_symlinks: sticky world-writable folders only, and
// only where it is switched on); these walks are resolved here, one part at a time, so
// the guard is ours to keep. Folders count too: another user's folder in a shared one
// holds whatever links its owner puts there.

#include "platform/linux/unique_fd.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vella::platform {

// Links followed in one resolution at most, as the kernel's own limit.
inline constexpr int kMaxLinks = 40;

// Whether an entry made by `entry_owner` in a folder of `folder_mode` and `folder_owner`
// could have been planted by another user.
bool planted(std::uint32_t folder_mode, std::uint32_t folder_owner, std::uint32_t entry_owner);
inline bool planted(const struct stat& folder, const struct stat& entry) {
  return planted(folder.st_mode, folder.st_uid, entry.st_uid);
}

// The refusal a planted entry gives, naming it.
std::string planted_text(const std::filesystem::path& entry);

// Opens (O_PATH) what the link `name` in the folder `dir` (metadata `dir_st`, path
// `where` for messages) leads to, resolving its chain part by part: absolute and
// relative targets, ".." as the file system means it, at most `links` links in all
// (counted down), nothing planted on the way. `st` receives the target's metadata. An
// error is the system's text, or planted_text's.
std::expected<UniqueFd, std::string> follow_link_chain(int dir, const struct stat& dir_st, const std::string& name,
                                                       const std::filesystem::path& where, int& links,
                                                       struct stat& st);

}  // namespace vella::platform
