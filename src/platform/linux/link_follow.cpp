/*
 * Resolves a link chain one part at a time through O_PATH and O_NOFOLLOW descriptors, refusing any
 * link or folder another user could have made in a group- or world-writable folder. planted judges
 * each entry from its folder's mode and owner. follow_link_chain keeps a deque of names still to
 * walk and splices each link's target in front of them.
 */
#include "platform/linux/link_follow.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <unistd.h>

namespace vella::platform {
namespace fs = std::filesystem;

// Example: for a folder of mode 0777 owned by uid 1000, an entry by uid 1001 is planted when the
// caller's euid is 1000, and one by root is not; a folder of 0755 never yields a planted entry.
bool planted(std::uint32_t folder_mode, std::uint32_t folder_owner, std::uint32_t entry_owner) {
  if ((folder_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
  return entry_owner != ::geteuid() && entry_owner != 0 && entry_owner != folder_owner;
}

std::string planted_text(const fs::path& entry) {
  return fmt::format("refused: {} was made by another user in a folder others may write", entry.string());
}

std::expected<UniqueFd, std::string> follow_link_chain(int dir, const struct stat& dir_st, const std::string& name,
                                                       const fs::path& where, int& links, struct stat& st) {
  auto fail = [](int err) { return std::unexpected(os_error_text(err)); };
  // The caller's descriptor is duplicated, so replacing cur never closes dir.
  UniqueFd cur(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!cur.valid()) return fail(errno);
  struct stat cur_st = dir_st;
  fs::path here = where;
  std::deque<std::string> parts{name};
  while (!parts.empty()) {
    std::string c = std::move(parts.front());
    parts.pop_front();
    if (c.empty() || c == ".") continue;
    // The ".." is opened from the folder actually reached, so it climbs from wherever a link led.
    // here follows it only for messages.
    if (c == "..") {
      UniqueFd up(::openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up.valid() || ::fstat(up.get(), &cur_st) != 0) return fail(errno);
      cur = std::move(up);
      here = here.parent_path();
      continue;
    }
    UniqueFd next(::openat(cur.get(), c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat next_st {};
    if (!next.valid() || ::fstat(next.get(), &next_st) != 0) return fail(errno);
    // Only links and folders are refused here; a planted file or other entry passes.
    if (planted(cur_st, next_st) && (S_ISLNK(next_st.st_mode) || S_ISDIR(next_st.st_mode)))
      return std::unexpected(planted_text(here / c));
    if (S_ISLNK(next_st.st_mode)) {
      // The budget counts down across the whole chain: with links at 40, the 41st link gives
      // ELOOP.
      if (--links < 0) return fail(ELOOP);
      // The target read from the very link whose owner was judged.
      char buf[PATH_MAX];
      const ssize_t n = ::readlinkat(next.get(), "", buf, sizeof buf);
      if (n < 0) return fail(errno);
      // A length that fills the buffer may be cut short, so it is treated as too long.
      if (static_cast<std::size_t>(n) >= sizeof buf) return fail(ENAMETOOLONG);
      const fs::path target(std::string(buf, static_cast<std::size_t>(n)));
      // An absolute target restarts at "/", re-read so that the next entries are judged against
      // the root's mode and owner.
      if (target.is_absolute()) {
        UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!top.valid() || ::fstat(top.get(), &cur_st) != 0) return fail(errno);
        cur = std::move(top);
        here = "/";
      }
      std::deque<std::string> ahead;
      for (const auto& p : target.relative_path()) ahead.push_back(p.string());
      // Example: for name "a" linking to "b/c", the pending parts become [b, c] ahead of whatever
      // was left.
      parts.insert(parts.begin(), ahead.begin(), ahead.end());
      continue;
    }
    // An entry that is not a folder with parts still to walk gives ENOTDIR.
    if (!parts.empty() && !S_ISDIR(next_st.st_mode)) return fail(ENOTDIR);
    cur = std::move(next);
    cur_st = next_st;
    here /= c;
  }
  st = cur_st;
  return cur;
}

}  // namespace vella::platform
