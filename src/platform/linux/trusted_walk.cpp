#include "platform/linux/trusted_walk.hpp"
#include "platform/linux/group_members.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace vella::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kUntrustedMark = ", so nothing in it is used";

std::unexpected<WalkError> failed(int err) { return std::unexpected(os_walk_error(err)); }
std::unexpected<WalkError> refused(std::string text) { return std::unexpected(WalkError{0, std::move(text)}); }

std::string untrusted_text(const Held& dir) {
  const std::string where = real_path_of(dir.fd.get(), dir.shown).string();
  const unsigned mode = dir.st.st_mode & 07777;
  if (mode & S_IWOTH)
    return fmt::format(
        "refused: other users may write to {} (mode {:04o}){}; take their write access away (chmod o-w \"{}\") or, "
        "for a folder shared on purpose, set its sticky bit (chmod +t \"{}\")",
        where, mode, kUntrustedMark, where, where);
  return fmt::format(
      "refused: other members of the group {} may write to {} (mode {:04o}){}; take the group's write access away "
      "(chmod g-w \"{}\") or, for a folder shared on purpose, set its sticky bit (chmod +t \"{}\")",
      group_writers(dir.st.st_gid, dir.st.st_uid).name, where, mode, kUntrustedMark, where, where);
}

// Neither the player, nor root, nor the folder's owner.
bool foreign(uid_t folder_owner, uid_t entry_owner) {
  return entry_owner != ::geteuid() && entry_owner != 0 && entry_owner != folder_owner;
}

// Opens `name` in `dir` and holds it.
std::expected<Held, WalkError> open_held(int dir, const char* name, int flags, fs::path shown) {
  UniqueFd fd(::openat(dir, name, flags | O_CLOEXEC));
  if (!fd.valid()) return failed(errno);
  return hold(std::move(fd), std::move(shown));
}

std::expected<Held, WalkError> top() { return open_held(AT_FDCWD, "/", O_PATH | O_DIRECTORY, "/"); }

// The target text of the link held by `link`.
std::expected<fs::path, WalkError> target_of(const Held& link) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlinkat(link.fd.get(), "", buf, sizeof buf);
  if (n < 0) return failed(errno);
  if (static_cast<std::size_t>(n) >= sizeof buf) return failed(ENAMETOOLONG);
  return fs::path(std::string(buf, static_cast<std::size_t>(n)));
}

// Puts the parts of a link's target in front of what is left to resolve, and the folder
// it starts from in hand.
std::expected<void, WalkError> enter_link(Held& cur, const Held& link, std::deque<Part>& parts, int& links) {
  if (--links < 0) return failed(ELOOP);
  auto target = target_of(link);
  if (!target) return std::unexpected(target.error());
  if (target->is_absolute()) {
    auto root = top();
    if (!root) return std::unexpected(root.error());
    cur = std::move(*root);
  }
  std::deque<Part> ahead;
  for (const auto& p : target->relative_path()) ahead.push_back({p.string(), false});
  parts.insert(parts.begin(), ahead.begin(), ahead.end());
  return {};
}

}  // namespace

Writers writers_of(const struct stat& folder) {
  bool others = (folder.st_mode & S_IWOTH) != 0;
  if (!others && (folder.st_mode & S_IWGRP) != 0) others = group_writers(folder.st_gid, folder.st_uid).others;
  if (!others) return Writers::player;
  return (folder.st_mode & S_ISVTX) != 0 ? Writers::sticky : Writers::anyone;
}

WalkError os_walk_error(int err) { return WalkError{err, os_error_text(err)}; }

std::expected<Held, WalkError> hold(UniqueFd fd, fs::path shown) {
  if (!fd.valid()) return failed(EBADF);
  Held h;
  if (::fstat(fd.get(), &h.st) != 0) return failed(errno);
  h.fd = std::move(fd);
  h.shown = std::move(shown);
  if (S_ISDIR(h.st.st_mode)) h.writers = writers_of(h.st);
  return h;
}

std::expected<Held, WalkError> copy(const Held& from) {
  UniqueFd fd(::fcntl(from.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) return failed(errno);
  return Held{std::move(fd), from.st, from.shown, from.writers};
}

std::expected<void, WalkError> judge(const Held& dir) {
  if (dir.writers == Writers::anyone) return refused(untrusted_text(dir));
  return {};
}

bool planted(const Held& dir, const struct stat& entry) {
  return dir.writers == Writers::sticky && (S_ISLNK(entry.st_mode) || S_ISDIR(entry.st_mode)) &&
         foreign(dir.st.st_uid, entry.st_uid);
}

std::expected<Held, WalkError> take(const Held& dir, const std::string& name) {
  if (auto ok = judge(dir); !ok) return std::unexpected(ok.error());
  auto entry = open_held(dir.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW, dir.shown / name);
  if (!entry) return entry;
  if (planted(dir, entry->st)) return refused(planted_text(entry->shown));
  return entry;
}

std::expected<Held, WalkError> resolve(Held start, std::deque<Part> parts, int& links,
                                       std::atomic<std::uint64_t>* made) {
  Held cur = std::move(start);
  int rounds = 0;
  while (!parts.empty()) {
    if (++rounds > 4096) return failed(ELOOP);
    Part p = std::move(parts.front());
    parts.pop_front();
    if (p.name.empty() || p.name == ".") continue;
    if (p.name == "..") {
      // Up is an entry of the folder in hand as much as any other.
      if (auto ok = judge(cur); !ok) return std::unexpected(ok.error());
      auto up = open_held(cur.fd.get(), "..", O_PATH | O_DIRECTORY, cur.shown.parent_path());
      if (!up) return up;
      cur = std::move(*up);
      continue;
    }
    auto next = take(cur, p.name);
    if (!next) {
      if (next.error().err != ENOENT || made == nullptr || !p.makeable) return next;
      if (::mkdirat(cur.fd.get(), p.name.c_str(), 0755) == 0) {
        made->fetch_add(1, std::memory_order_relaxed);
      } else if (errno != EEXIST) {
        return failed(errno);
      }
      parts.push_front(std::move(p));
      continue;
    }
    if (S_ISLNK(next->st.st_mode)) {
      if (auto in = enter_link(cur, *next, parts, links); !in) return std::unexpected(in.error());
      continue;
    }
    if (!parts.empty() && !S_ISDIR(next->st.st_mode)) return failed(ENOTDIR);
    cur = std::move(*next);
  }
  return cur;
}

std::expected<Held, WalkError> follow(const Held& dir, const Held& link, int& links) {
  auto cur = copy(dir);
  if (!cur) return cur;
  std::deque<Part> parts;
  if (auto in = enter_link(*cur, link, parts, links); !in) return std::unexpected(in.error());
  return resolve(std::move(*cur), std::move(parts), links);
}

std::expected<Held, WalkError> open_from_top(const fs::path& path, bool create) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return failed(ec.value());
  auto root = top();
  if (!root) return root;
  std::deque<Part> parts;
  for (const auto& p : absolute.relative_path()) parts.push_back({p.string(), true});
  int links = kMaxLinks;
  std::atomic<std::uint64_t> made{0};
  auto dir = resolve(std::move(*root), std::move(parts), links, create ? &made : nullptr);
  if (!dir) return dir;
  if (!S_ISDIR(dir->st.st_mode)) return failed(ENOTDIR);
  dir->shown = path;
  return dir;
}

std::string planted_text(const fs::path& entry) {
  return fmt::format("refused: {} was made by another user in a folder others may write", entry.string());
}

bool is_untrusted_refusal(std::string_view error) {
  return error.find("refused: ") != std::string_view::npos && error.find(kUntrustedMark) != std::string_view::npos;
}

fs::path real_path_of(int fd, const fs::path& fallback) {
  char buf[PATH_MAX];
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  const ssize_t n = ::readlink(self.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return fallback;
  return fs::path(std::string(buf, static_cast<std::size_t>(n)));
}

}  // namespace vella::platform
