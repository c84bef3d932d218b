#include "platform/owned_folder.hpp"
#include "platform/linux/file_kind.hpp"
#include "platform/linux/group_members.hpp"
#include "platform/linux/trusted_walk.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/own_names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace vella::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;

auto fail(int err) { return std::unexpected(os_error_text(err)); }
std::unexpected<std::string> fail(const WalkError& e) { return std::unexpected(e.text); }
std::unexpected<WalkError> walk_failed(int err) { return std::unexpected(os_walk_error(err)); }

constexpr std::string_view kRefusedPrefix = "refused: ";
constexpr std::string_view kLeadsOutside = " leads outside ";

std::string outside_text(const fs::path& what, const fs::path& root) {
  return fmt::format("{}{}{}{}", kRefusedPrefix, what.string(), kLeadsOutside, root.string());
}
std::unexpected<WalkError> outside(const fs::path& what, const fs::path& root) {
  return std::unexpected(WalkError{0, outside_text(what, root)});
}

// The parts of a relative path; an absolute one is refused by the caller.
std::deque<std::string> parts_of(const fs::path& rel) {
  std::deque<std::string> out;
  for (const auto& p : rel) {
    std::string s = p.string();
    if (!s.empty() && s != ".") out.push_back(std::move(s));
  }
  return out;
}

std::string proc_fd_path(int fd) { return fmt::format("/proc/self/fd/{}", fd); }

}  // namespace

// Resolves paths beneath an OwnedFolder's root by the walk that judges every folder and
// entry on the way (trusted_walk.hpp); only the link rule differs between the two kinds
// of folder.
struct Resolver {
  int root;
  const fs::path& root_path;
  const std::string& real_root;
  bool follow = false;  // FolderLinks::followed
  std::atomic<std::uint64_t>* made = nullptr;
  Place root_at;

  std::expected<Held, WalkError> root_held() const {
    UniqueFd fd(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!fd.valid()) return walk_failed(errno);
    return hold(std::move(fd), root_path, root_at);
  }

  // The folder at `names` below the root, each part a folder already walked once. Only
  // the folder in hand stays open, so a long path never holds a descriptor per part.
  std::expected<Held, WalkError> reopen(const std::vector<std::string>& names) const {
    auto cur = root_held();
    for (const auto& n : names) {
      if (!cur) return cur;
      auto next = take(*cur, n);
      if (next && !S_ISDIR(next->st.st_mode)) return std::unexpected(not_a_folder(next->shown));
      cur = std::move(next);
    }
    return cur;
  }

  // The folder at `parts` beneath the root (or, with `any_last`, whatever the last part
  // leads to), following the links the folder's rule allows and creating missing
  // folders when `create`.
  std::expected<Held, WalkError> open(std::deque<std::string> parts, bool create, bool any_last = false) const {
    auto found = follow ? open_followed(std::move(parts), create) : open_inside(std::move(parts), create, any_last);
    if (found && !any_last && !S_ISDIR(found->st.st_mode)) return std::unexpected(not_a_folder(found->shown));
    return found;
  }

  // Every link wherever it leads. The path's own ".." is read as written (a link it
  // climbs out of is the player's); only the links' targets are read as the file system
  // means them.
  std::expected<Held, WalkError> open_followed(std::deque<std::string> parts, bool create) const {
    std::deque<Part> plain;
    for (auto& p : parts) {
      if (p == "..") {
        if (plain.empty()) return outside(root_path / "..", root_path);
        plain.pop_back();
      } else if (!p.empty() && p != ".") {
        plain.push_back({std::move(p), true, false});
      }
    }
    auto start = root_held();
    if (!start) return start;
    int links = kMaxLinks;
    return resolve(std::move(*start), std::move(plain), links, create ? made : nullptr);
  }

  // Links only while they stay inside: a link is read as the parts it names, which are
  // walked from where it lies and may not climb above the root.
  std::expected<Held, WalkError> open_inside(std::deque<std::string> parts, bool create, bool any_last) const {
    auto cur = root_held();
    if (!cur) return cur;
    std::vector<std::string> names;  // the folders walked from the root
    int links = 0, rounds = 0;
    while (!parts.empty()) {
      if (++rounds > 4096) return walk_failed(ELOOP);
      std::string c = std::move(parts.front());
      parts.pop_front();
      if (c.empty() || c == ".") continue;
      if (c == "..") {
        if (names.empty()) return outside(root_path / "..", root_path);
        names.pop_back();
        cur = reopen(names);
        if (!cur) return cur;
        continue;
      }
      auto next = take(*cur, c);
      if (!next) {
        if (next.error().err != ENOENT || !create) return next;
        if (::mkdirat(cur->fd.get(), c.c_str(), 0755) == 0) {
          if (made) made->fetch_add(1, std::memory_order_relaxed);
        } else if (errno != EEXIST) {
          return walk_failed(errno);
        }
        parts.push_front(std::move(c));
        continue;
      }
      if (S_ISDIR(next->st.st_mode) || (parts.empty() && any_last && !S_ISLNK(next->st.st_mode))) {
        cur = std::move(next);
        names.push_back(std::move(c));
        continue;
      }
      if (!S_ISLNK(next->st.st_mode)) return std::unexpected(not_a_folder(next->shown));
      if (++links > kMaxLinks) return walk_failed(ELOOP);
      // The target read from the very link that was judged.
      char buf[PATH_MAX];
      const ssize_t n = ::readlinkat(next->fd.get(), "", buf, sizeof buf);
      if (n < 0) return walk_failed(errno);
      if (static_cast<std::size_t>(n) >= sizeof buf) return walk_failed(ENAMETOOLONG);
      fs::path link_path = root_path;
      for (const auto& part : names) link_path /= part;
      link_path /= c;
      const fs::path target(std::string(buf, static_cast<std::size_t>(n)));
      std::deque<std::string> ahead;
      if (target.is_absolute()) {
        const fs::path inside = target.lexically_normal().lexically_relative(real_root);
        if (real_root.empty() || inside.empty() || *inside.begin() == "..") return outside(link_path, root_path);
        cur = reopen({});
        if (!cur) return cur;
        names.clear();
        ahead = parts_of(inside);
      } else {
        ahead = parts_of(target);
        // A ".." that climbs above the root refuses with the link's own name.
        long depth = static_cast<long>(names.size());
        for (const auto& a : ahead) {
          depth += a == ".." ? -1 : 1;
          if (depth < 0) return outside(link_path, root_path);
        }
      }
      parts.insert(parts.begin(), ahead.begin(), ahead.end());
    }
    return cur;
  }
};

namespace {

std::uint64_t random_word() {
  thread_local std::mt19937_64 rng{std::random_device{}() ^ (std::uint64_t(::getpid()) << 32)};
  return rng();
}

ssize_t read_some(int fd, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

bool is_outside_refusal(std::string_view error) {
  return error.starts_with(kRefusedPrefix) && error.find(kLeadsOutside) != std::string_view::npos;
}

bool is_refusal(std::string_view error) { return error.find(kRefusedPrefix) != std::string_view::npos; }

bool is_untrusted_folder(std::string_view error) { return is_untrusted_refusal(error); }

bool is_missing(std::string_view error) { return error.ends_with(os_error_text(ENOENT)); }

bool is_temp_name(std::string_view name) { return is_own_name(name) && name.ends_with(".tmp"); }

// ---- OwnedFolder ----

OwnedFolder::OwnedFolder(int fd, fs::path root, std::shared_ptr<const FolderPlace> place, FolderLinks links,
                         bool reach_above, bool game)
    : fd_(fd),
      root_(std::move(root)),
      links_(links),
      reach_above_(reach_above),
      game_(game),
      place_(std::move(place)) {}

OwnedFolder::OwnedFolder(OwnedFolder&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      root_(std::move(o.root_)),
      links_(o.links_),
      reach_above_(o.reach_above_),
      game_(o.game_),
      place_(std::move(o.place_)),
      folders_made_(o.folders_made_.load()) {}

OwnedFolder& OwnedFolder::operator=(OwnedFolder&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    root_ = std::move(o.root_);
    links_ = o.links_;
    reach_above_ = o.reach_above_;
    game_ = o.game_;
    place_ = std::move(o.place_);
    folders_made_.store(o.folders_made_.load());
  }
  return *this;
}

OwnedFolder::~OwnedFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<OwnedFolder, std::string> OwnedFolder::open(const fs::path& root, bool create, FolderLinks links,
                                                         FolderReader reader, RefusalPlace place) {
  // A folder refused on the way is fixed together with what else the same fix covers up
  // to the install root.
  auto way = std::make_shared<const FolderPlace>(FolderPlace{place, {}});
  auto dir = open_from_top(root, create, reader == FolderReader::game, std::move(way));
  if (!dir) return fail(dir.error());
  // Where the folder really is, to judge absolute links inside it.
  auto at = std::make_shared<const FolderPlace>(FolderPlace{std::move(place), real_path_of(dir->fd.get(), {}).string()});
  return OwnedFolder(dir->fd.release(), root, std::move(at), links, dir->at.reach_above, dir->at.game);
}

struct OwnedFolder::Parent {
  Held dir;  // judged: entries may be taken from it
  std::string name;
};

// The walk beneath the root, by this folder's link rule.
Resolver OwnedFolder::resolver() const {
  return Resolver{fd_, root_, place_->real_root, follows_links(), &folders_made_,
                  Place{reach_above_, game_, false, ::geteuid(), place_, {}, false}};
}

std::expected<OwnedFolder::Parent, std::string> OwnedFolder::parent(const fs::path& rel, bool create) const {
  if (rel.is_absolute() || rel.has_root_name()) return std::unexpected(outside_text(root_ / rel, root_));
  auto parts = parts_of(rel);
  if (parts.empty() || parts.back() == "..") return fail(EINVAL);
  std::string name = std::move(parts.back());
  parts.pop_back();
  auto dir = resolver().open(std::move(parts), create);
  if (!dir) return fail(dir.error());
  // Whatever is done next takes an entry from this folder.
  if (auto ok = judge(*dir); !ok) return fail(ok.error());
  return Parent{std::move(*dir), std::move(name)};
}

std::expected<FileInfo, std::string> OwnedFolder::stat_entry(const fs::path& rel, int flags) const {
  if (flags == 0) {
    // What the name leads to: the whole path walked, its last part too.
    if (rel.is_absolute() || rel.has_root_name()) return std::unexpected(outside_text(root_ / rel, root_));
    auto parts = parts_of(rel);
    if (parts.empty() || parts.back() == "..") return fail(EINVAL);
    auto found = resolver().open(std::move(parts), false, true);
    if (!found) return fail(found.error());
    // A file it ends at is one to be used.
    if (S_ISREG(found->st.st_mode))
      if (auto ok = judge(*found); !ok) return fail(ok.error());
    return info_of(found->st);
  }
  auto p = parent(rel, false);
  if (!p) return std::unexpected(p.error());
  struct stat st {};
  if (::fstatat(p->dir.fd.get(), p->name.c_str(), &st, flags) != 0) return fail(errno);
  return info_of(st);
}

std::expected<FileInfo, std::string> OwnedFolder::info(const fs::path& rel) const {
  return stat_entry(rel, AT_SYMLINK_NOFOLLOW);
}

std::expected<FileInfo, std::string> OwnedFolder::target_info(const fs::path& rel) const { return stat_entry(rel, 0); }

std::expected<void, std::string> OwnedFolder::make_dirs(const fs::path& rel) const {
  if (rel.is_absolute() || rel.has_root_name()) return std::unexpected(outside_text(root_ / rel, root_));
  auto dir = resolver().open(parts_of(rel), true);
  if (!dir) return fail(dir.error());
  return {};
}

std::expected<OwnedTemp, std::string> OwnedFolder::create_temp(const fs::path& rel, unsigned mode) const {
  auto p = parent(rel, true);
  if (!p) return std::unexpected(p.error());
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = fmt::format("{}{:016x}.tmp", kOwnPrefix, random_word());
    // O_EXCL|O_NOFOLLOW: never a file or link already there; O_NONBLOCK: never held
    // by a FIFO.
    UniqueFd fd(::openat(p->dir.fd.get(), name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return fail(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      const int err = errno ? errno : EINVAL;
      ::unlinkat(p->dir.fd.get(), name.c_str(), 0);
      return fail(err);
    }
    // A file created under a wide umask still gets exactly `mode`.
    if (::fchmod(fd.get(), mode) != 0) {
      const int err = errno;
      ::unlinkat(p->dir.fd.get(), name.c_str(), 0);
      return fail(err);
    }
    const fs::path path = (root_ / rel).parent_path() / name;
    OwnedTemp t(p->dir.fd.release(), fd.release(), std::move(name), std::move(p->name), path);
    t.dev_ = static_cast<std::uint64_t>(st.st_dev);
    t.ino_ = static_cast<std::uint64_t>(st.st_ino);
    return t;
  }
  return fail(EEXIST);
}

std::expected<void, std::string> OwnedFolder::write_file(const fs::path& rel, std::string_view bytes,
                                                         unsigned mode) const {
  auto t = create_temp(rel, mode);
  if (!t) return std::unexpected(t.error());
  if (auto w = t->write(bytes); !w) return w;
  if (auto c = t->commit(); !c) return c;
  // The rename itself durable, through a descriptor of the folder that can be synced (an
  // O_PATH one cannot). A file system that cannot sync a folder (EINVAL) has nothing to do.
  UniqueFd dir(::openat(t->dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail(errno);
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return fail(errno);
  return {};
}

std::expected<void, std::string> OwnedFolder::remove(const fs::path& rel) const {
  auto p = parent(rel, false);
  if (!p) return std::unexpected(p.error());
  if (::unlinkat(p->dir.fd.get(), p->name.c_str(), 0) != 0) return fail(errno);
  return {};
}

std::expected<void, std::string> OwnedFolder::remove_folder(const fs::path& rel) const {
  auto p = parent(rel, false);
  if (!p) return std::unexpected(p.error());
  if (::unlinkat(p->dir.fd.get(), p->name.c_str(), AT_REMOVEDIR) != 0) return fail(errno);
  return {};
}

std::expected<void, std::string> OwnedFolder::rename(const fs::path& from, const fs::path& to, bool replace) const {
  auto src = parent(from, false);
  if (!src) return std::unexpected(src.error());
  auto dst = parent(to, true);
  if (!dst) return std::unexpected(dst.error());
  if (const int injected = injected_rename_failure()) return fail(injected);
  const int r = replace ? ::renameat(src->dir.fd.get(), src->name.c_str(), dst->dir.fd.get(), dst->name.c_str())
                        : ::renameat2(src->dir.fd.get(), src->name.c_str(), dst->dir.fd.get(), dst->name.c_str(),
                                      RENAME_NOREPLACE);
  if (r != 0) return fail(errno);
  return {};
}

namespace {

// Copies the regular file open at `at`/`name` (not followed) into `folder` as `rel`
// through a temporary file.
std::expected<void, std::string> copy_through_temp(const OwnedFolder& folder, int at, const char* name,
                                                   const fs::path& rel, bool replace) {
  UniqueFd in(::openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!in.valid()) return fail(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  auto t = folder.create_temp(rel, st.st_mode & 0777);
  if (!t) return std::unexpected(t.error());
  std::vector<char> buf(1 << 18);
  for (;;) {
    const ssize_t n = read_some(in.get(), buf.data(), buf.size());
    if (n < 0) return fail(errno);
    if (n == 0) break;
    if (auto w = t->write(std::string_view(buf.data(), static_cast<std::size_t>(n))); !w) return w;
#ifdef VELLA_UPDATE_TEST_HOOKS
    // Test builds stop mid-copy on request, so a test can kill them there.
    if (std::getenv("VELLA_TEST_COPY_PAUSE") != nullptr) ::raise(SIGSTOP);
#endif
  }
  return replace ? t->commit() : t->commit_no_replace();
}

}  // namespace

std::expected<void, std::string> OwnedFolder::copy_file(const fs::path& from, const fs::path& to, bool replace) const {
  auto src = parent(from, false);
  if (!src) return std::unexpected(src.error());
  return copy_through_temp(*this, src->dir.fd.get(), src->name.c_str(), to, replace);
}

std::expected<void, std::string> OwnedFolder::bring_in(const fs::path& from, const fs::path& rel) const {
  auto dst = parent(rel, true);
  if (!dst) return std::unexpected(dst.error());
  if (::renameat2(AT_FDCWD, from.c_str(), dst->dir.fd.get(), dst->name.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // No RENAME_NOREPLACE here: a hard link refuses an existing name too.
    if (::linkat(AT_FDCWD, from.c_str(), dst->dir.fd.get(), dst->name.c_str(), 0) == 0) {
      ::unlink(from.c_str());
      return {};
    }
    if (errno != EXDEV) return fail(errno);
  } else if (err != EXDEV) {
    return fail(err);
  }
  return copy_through_temp(*this, AT_FDCWD, from.c_str(), rel, false);
}

namespace {

// Access and modification time, both `t` (seconds, nanoseconds).
std::array<struct timespec, 2> both_times(const std::pair<std::int64_t, long>& t) {
  const struct timespec one{static_cast<time_t>(t.first), t.second};
  return {one, one};
}

// The entries of the folder open at `dir` (an O_PATH descriptor will do), their kinds
// as listed (links not followed).
std::expected<std::vector<DirEntry>, int> entries_in(int dir) {
  const int list_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return std::unexpected(errno);
  DIR* d = ::fdopendir(list_fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(list_fd);
    return std::unexpected(err);
  }
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    FileKind kind = FileKind::other;
    switch (e->d_type) {
      case DT_REG: kind = FileKind::regular; break;
      case DT_DIR: kind = FileKind::directory; break;
      case DT_LNK: kind = FileKind::symlink; break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = kind_of(st.st_mode);
        break;
      }
      default: break;
    }
    out.push_back(DirEntry{std::string(n), kind});
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(err);
  return out;
}

std::expected<std::vector<std::string>, int> names_in(int dir) {
  auto entries = entries_in(dir);
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> out;
  out.reserve(entries->size());
  for (auto& e : *entries) out.push_back(std::move(e.name));
  return out;
}

// Removes the entry `name` of the folder `dir` with everything in it, however deep; the
// first error met, none when all went. Links are removed, never followed. What another
// user could have put in place stays, as everywhere: a refused folder is not emptied, and
// another user's entry in a sticky shared folder is not removed. The walk
// goes down by name and back up by "..", which must be the very folder it came from
// (else the rest stays), so it holds two descriptors whatever the depth; each folder is
// listed once and none on the current way down is entered again (a bind mount of one
// above), so it ends.
std::optional<WalkError> remove_entry(const Held& dir, const std::string& name) {
  struct Level {
    std::string name;  // in the folder above
    std::pair<dev_t, ino_t> id;
    Held self;  // its metadata and writers; the descriptor is given to `cur`
    std::vector<std::string> left;  // the names in it, from `next` on still to remove
    std::size_t next = 0;
  };
  std::vector<Level> way;
  std::set<std::pair<dev_t, ino_t>> on_way;
  UniqueFd cur;  // the folder way.back() names
  std::optional<WalkError> first;
  const auto note = [&first](WalkError e) {
    if (!first && e.err != ENOENT) first = std::move(e);  // gone already is gone
    return false;
  };
  // Removes `n` from the folder `at` (judged as `in`), or opens it to be emptied first
  // (true).
  const auto descend = [&](int at, const Held& in, const std::string& n) {
    struct stat st {};
    if (::fstatat(at, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return note(os_walk_error(errno));
    if (planted(in, st)) return note(WalkError{0, planted_text((in.shown / n).string())});
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(at, n.c_str(), 0) != 0) note(os_walk_error(errno));
      return false;
    }
    if (::unlinkat(at, n.c_str(), AT_REMOVEDIR) == 0) return false;
    UniqueFd fd(::openat(at, n.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return note(os_walk_error(errno));
    auto self = hold(std::move(fd), in.shown / n, below(in));
    if (!self) return note(self.error());
    if (auto ok = judge(*self); !ok) return note(ok.error());
    const std::pair<dev_t, ino_t> id{self->st.st_dev, self->st.st_ino};
    if (on_way.contains(id)) return note(os_walk_error(ELOOP));
    // Only the owner's own folder, and only the one just opened (never a link's target).
    if (self->st.st_uid == ::geteuid() && (self->st.st_mode & 0700) != 0700)
      ::chmod(proc_fd_path(self->fd.get()).c_str(), (self->st.st_mode & 07777) | 0700);
    auto names = names_in(self->fd.get());
    if (!names) return note(os_walk_error(names.error()));
    cur = std::move(self->fd);
    way.push_back({n, id, std::move(*self), std::move(*names)});
    on_way.insert(id);
    return true;
  };

  (void)descend(dir.fd.get(), dir, name);
  while (!way.empty()) {
    Level& level = way.back();
    if (level.next < level.left.size()) {
      const std::string n = std::move(level.left[level.next++]);
      (void)descend(cur.get(), level.self, n);
      continue;
    }
    const Level done = std::move(way.back());
    way.pop_back();
    on_way.erase(done.id);
    if (way.empty()) {
      if (::unlinkat(dir.fd.get(), done.name.c_str(), AT_REMOVEDIR) != 0) note(os_walk_error(errno));
      break;
    }
    UniqueFd up(::openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!up.valid() || ::fstat(up.get(), &st) != 0 || std::pair<dev_t, ino_t>{st.st_dev, st.st_ino} != way.back().id) {
      // Moved away meanwhile: the way back is lost, and the top tells what is left.
      if (::unlinkat(dir.fd.get(), way.front().name.c_str(), AT_REMOVEDIR) != 0) note(os_walk_error(errno));
      break;
    }
    if (::unlinkat(up.get(), done.name.c_str(), AT_REMOVEDIR) != 0) note(os_walk_error(errno));
    cur = std::move(up);
  }
  return first;
}

// Puts a new name in place of a file or link already there (never a folder).
template <typename Make>
int make_replacing(int dir, const char* name, Make make) {
  if (make() == 0) return 0;
  if (errno != EEXIST) return errno;
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return EEXIST;
  if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) return errno;
  return make() == 0 ? 0 : errno;
}

}  // namespace

std::expected<Held, std::string> OwnedFolder::judged_folder(const fs::path& rel) const {
  if (rel.is_absolute() || rel.has_root_name()) return std::unexpected(outside_text(root_ / rel, root_));
  auto dir = resolver().open(parts_of(rel), false);
  if (!dir) return fail(dir.error());
  if (auto ok = judge(*dir); !ok) return fail(ok.error());
  return std::move(*dir);
}

void OwnedFolder::remove_stale_temps(const fs::path& rel) const {
  auto dir = judged_folder(rel);
  if (!dir) return;
  auto names = names_in(dir->fd.get());
  if (!names) return;
  std::vector<std::string> stale;
  for (const auto& n : *names) {
    if (!is_temp_name(n)) continue;
    struct stat st {};
    if (::fstatat(dir->fd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) stale.push_back(n);
  }
  for (const auto& n : stale) ::unlinkat(dir->fd.get(), n.c_str(), 0);
}

namespace {

// The entry `name` of `dir` that could not be opened for reading, taken and judged all
// the same by its owner, mode and ACL: its refusal answers rather than the system's error.
std::expected<Held, std::string> judged_unopened(const Held& dir, const std::string& name) {
  auto entry = take(dir, name);
  if (!entry) return fail(entry.error());
  if (auto ok = judge(*entry); !ok) return fail(ok.error());
  return std::move(*entry);
}

// The regular file `name` of the folder `dir` open for reading, never through a link at
// its name, never blocking on a FIFO or a device, judged as a file of that folder; its
// size when opened.
std::expected<std::pair<UniqueFd, std::uint64_t>, std::string> open_regular(const Held& dir, const std::string& name) {
  UniqueFd fd(::openat(dir.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    const int err = errno;
    if (err == ELOOP) return fail(err);
    if (auto entry = judged_unopened(dir, name); !entry) return std::unexpected(entry.error());
    return fail(err);
  }
  auto file = hold(std::move(fd), dir.shown / name, below(dir));
  if (!file) return fail(file.error());
  if (S_ISDIR(file->st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(file->st.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (auto ok = judge(*file); !ok) return fail(ok.error());
  const auto size = static_cast<std::uint64_t>(file->st.st_size);
  return std::pair{std::move(file->fd), size};
}

// Reads on from where `fd` stands to its end; past `max_bytes` refused, or with
// `stop_at_max` cut there.
std::expected<std::string, std::string> read_rest(int fd, std::uint64_t max_bytes, bool stop_at_max = false) {
  std::string out;
  char buf[65536];
  for (;;) {
    const std::size_t want = stop_at_max
                                 ? static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, max_bytes - out.size()))
                                 : sizeof buf;
    if (want == 0) break;
    const ssize_t n = read_some(fd, buf, want);
    if (n < 0) return fail(errno);
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return std::unexpected(std::string("file too large"));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> OwnedFolder::read_file(const fs::path& rel, std::uint64_t max_bytes) const {
  auto p = parent(rel, false);
  if (!p) return std::unexpected(p.error());
  auto file = open_regular(p->dir, p->name);
  if (!file) return std::unexpected(file.error());
  if (file->second > max_bytes) return std::unexpected(std::string("file too large"));
  return read_rest(file->first.get(), max_bytes);
}

std::expected<void, std::string> OwnedFolder::sync_file(const fs::path& rel) const {
  auto p = parent(rel, false);
  if (!p) return std::unexpected(p.error());
  auto file = open_regular(p->dir, p->name);
  if (!file) return std::unexpected(file.error());
  if (::fsync(file->first.get()) != 0) return fail(errno);
  return {};
}

std::expected<void, std::string> OwnedFolder::sync_folder(const fs::path& rel) const {
  auto dir = judged_folder(rel);
  if (!dir) return std::unexpected(dir.error());
  // An O_PATH descriptor cannot be synced.
  UniqueFd fd(::openat(dir->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(errno);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(errno);
  return {};
}

std::expected<void, std::string> OwnedFolder::remove_tree(const fs::path& rel) const {
  auto p = parent(rel, false);
  if (!p) return std::unexpected(p.error());
  if (auto err = remove_entry(p->dir, p->name)) return fail(*err);
  return {};
}

std::expected<std::vector<std::string>, std::string> OwnedFolder::list(const fs::path& rel) const {
  auto dir = judged_folder(rel);
  if (!dir) return std::unexpected(dir.error());
  auto names = names_in(dir->fd.get());
  if (!names) return fail(names.error());
  return std::move(*names);
}

std::expected<void, std::string> OwnedFolder::set_mode(const fs::path& rel, unsigned mode,
                                                       std::optional<std::pair<std::int64_t, long>> mtime) const {
  auto p = parent(rel, false);
  if (!p) return std::unexpected(p.error());
  auto self = take(p->dir, p->name);
  if (!self) return fail(self.error());
  if (S_ISLNK(self->st.st_mode)) return fail(ELOOP);
  // Through the descriptor: the very entry checked, whatever now holds its name.
  const std::string at = proc_fd_path(self->fd.get());
  if (::chmod(at.c_str(), mode) != 0) return fail(errno);
  if (mtime) {
    const auto times = both_times(*mtime);
    if (::utimensat(AT_FDCWD, at.c_str(), times.data(), 0) != 0) return fail(errno);
  }
  return {};
}

std::expected<void, std::string> OwnedFolder::hard_link(const fs::path& existing, const fs::path& rel) const {
  auto src = parent(existing, false);
  if (!src) return std::unexpected(src.error());
  auto dst = parent(rel, true);
  if (!dst) return std::unexpected(dst.error());
  const int err = make_replacing(dst->dir.fd.get(), dst->name.c_str(), [&] {
    return ::linkat(src->dir.fd.get(), src->name.c_str(), dst->dir.fd.get(), dst->name.c_str(), 0);
  });
  if (err != 0) return fail(err);
  return {};
}

std::expected<void, std::string> OwnedFolder::make_symlink(std::string_view target, const fs::path& rel) const {
  auto dst = parent(rel, true);
  if (!dst) return std::unexpected(dst.error());
  const std::string text(target);
  const int err = make_replacing(dst->dir.fd.get(), dst->name.c_str(),
                                 [&] { return ::symlinkat(text.c_str(), dst->dir.fd.get(), dst->name.c_str()); });
  if (err != 0) return fail(err);
  return {};
}

// ---- HeldFolder ----

struct HeldFolder::State {
  State(Held h, bool f) : held(std::move(h)), follow(f), info(info_of(held.st)) {}
  Held held;
  bool follow = false;
  FileInfo info;
};

HeldFolder::HeldFolder(std::unique_ptr<State> state) : state_(std::move(state)) {}
HeldFolder::HeldFolder(HeldFolder&&) noexcept = default;
HeldFolder& HeldFolder::operator=(HeldFolder&&) noexcept = default;
HeldFolder::~HeldFolder() = default;

const FileInfo& HeldFolder::info() const { return state_->info; }

std::expected<HeldFolder, std::string> OwnedFolder::hold(const fs::path& rel) const {
  if (rel.is_absolute() || rel.has_root_name()) return std::unexpected(outside_text(root_ / rel, root_));
  auto dir = resolver().open(parts_of(rel), false);
  if (!dir) return fail(dir.error());
  return HeldFolder(std::make_unique<HeldFolder::State>(std::move(*dir), follows_links()));
}

std::expected<std::vector<DirEntry>, std::string> HeldFolder::entries() const {
  if (auto ok = judge(state_->held); !ok) return fail(ok.error());
  auto entries = entries_in(state_->held.fd.get());
  if (!entries) return fail(entries.error());
  return std::move(*entries);
}

std::expected<OpenedEntry, std::string> HeldFolder::open(const std::string& name) const {
  const Held& dir = state_->held;
  if (auto ok = judge(dir); !ok) return fail(ok.error());
  const auto as_folder = [&](Held h, bool through_link) {
    OpenedEntry out;
    out.info = info_of(h.st);
    out.through_link = through_link;
    out.folder = HeldFolder(std::make_unique<State>(std::move(h), state_->follow));
    return out;
  };
  const auto as_file = [](UniqueFd fd, const struct stat& st) {
    OpenedEntry out;
    out.info = info_of(st);
    out.file = ReadFile::adopt(fd.release(), static_cast<std::uint64_t>(st.st_size));
    return out;
  };
  // A file is opened for reading at once, never through a link at its name: the
  // descriptor looked at is the one read.
  UniqueFd fd(::openat(dir.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid() && errno != ELOOP) {
    // What cannot be opened for reading (a folder that cannot be listed, 0333) is judged
    // all the same, by its owner, mode and ACL: a refusal is the answer, not the error.
    const int err = errno;
    auto entry = judged_unopened(dir, name);
    if (!entry) return std::unexpected(entry.error());
    if (S_ISDIR(entry->st.st_mode)) return as_folder(std::move(*entry), false);
    return fail(S_ISLNK(entry->st.st_mode) ? EAGAIN : err);  // a link now: swapped meanwhile
  }
  if (fd.valid()) {
    auto entry = hold(std::move(fd), dir.shown / name, below(dir));
    if (!entry) return fail(entry.error());
    if (planted(dir, entry->st)) return std::unexpected(planted_text(entry->shown.string()));
    if (S_ISREG(entry->st.st_mode)) {
      if (auto ok = judge(*entry); !ok) return fail(ok.error());
      return as_file(std::move(entry->fd), entry->st);
    }
    if (!S_ISDIR(entry->st.st_mode)) return OpenedEntry{info_of(entry->st), {}, {}, false};
    return as_folder(std::move(*entry), false);
  }
  auto link = take(dir, name);
  if (!link) return fail(link.error());
  if (!S_ISLNK(link->st.st_mode)) return fail(EAGAIN);  // swapped meanwhile: left for this walk
  if (!state_->follow) return fail(ELOOP);
  int links = kMaxLinks;
  auto target = follow(dir, *link, links);
  if (!target) return fail(target.error());
  if (S_ISDIR(target->st.st_mode)) return as_folder(std::move(*target), true);
  if (!S_ISREG(target->st.st_mode)) return OpenedEntry{info_of(target->st), {}, {}, true};
  if (auto ok = judge(*target); !ok) return fail(ok.error());
  // The file the walk reached, opened for reading through its own descriptor.
  UniqueFd rd(::open(proc_fd_path(target->fd.get()).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!rd.valid() || ::fstat(rd.get(), &st) != 0) return fail(errno);
  if (st.st_dev != target->st.st_dev || st.st_ino != target->st.st_ino || !S_ISREG(st.st_mode)) return fail(EAGAIN);
  auto out = as_file(std::move(rd), st);
  out.through_link = true;
  return out;
}

// ---- OwnedTemp ----

OwnedTemp::OwnedTemp(int dir, int fd, std::string name, std::string target, fs::path path)
    : dir_(dir), fd_(fd), name_(std::move(name)), target_(std::move(target)), path_(std::move(path)) {}

OwnedTemp::OwnedTemp(OwnedTemp&& o) noexcept
    : dir_(std::exchange(o.dir_, -1)),
      fd_(std::exchange(o.fd_, -1)),
      name_(std::move(o.name_)),
      target_(std::move(o.target_)),
      path_(std::move(o.path_)),
      dev_(o.dev_),
      ino_(o.ino_),
      buffer_(std::move(o.buffer_)),
      used_(std::exchange(o.used_, 0)) {}

OwnedTemp::~OwnedTemp() {
  discard();
  if (dir_ >= 0) ::close(dir_);
}

void OwnedTemp::remove_own() {
  if (dir_ < 0 || name_.empty()) return;
  // Only the file this object made: something put in its place stays.
  struct stat st {};
  if (::fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && static_cast<std::uint64_t>(st.st_dev) == dev_ &&
      static_cast<std::uint64_t>(st.st_ino) == ino_)
    ::unlinkat(dir_, name_.c_str(), 0);
  name_.clear();
}

void OwnedTemp::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  remove_own();
}

std::expected<void, std::string> OwnedTemp::flush_buffer() {
  if (used_ == 0) return {};
  const bool ok = write_all(fd_, std::string_view(buffer_.data(), used_));
  used_ = 0;
  if (!ok) return fail(errno);
  return {};
}

std::expected<void, std::string> OwnedTemp::write(std::string_view bytes) {
  if (fd_ < 0) return fail(EBADF);
  if (buffer_.empty() && bytes.size() < kBufferBytes) buffer_.resize(kBufferBytes);
  if (used_ + bytes.size() > buffer_.size()) {
    if (auto r = flush_buffer(); !r) return r;
    if (bytes.size() >= buffer_.size()) {
      if (!write_all(fd_, bytes)) return fail(errno);
      return {};
    }
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

std::expected<void, std::string> OwnedTemp::finish(bool replace, bool durable,
                                                  std::optional<std::pair<std::int64_t, long>> mtime) {
  if (fd_ < 0) return fail(EBADF);
  auto failed = [&](int err) {
    discard();
    return fail(err);
  };
  if (auto r = flush_buffer(); !r) {
    discard();
    return r;
  }
  if (mtime) {
    const auto times = both_times(*mtime);
    if (::futimens(fd_, times.data()) != 0) return failed(errno);
  }
  // On disk before the name moves, so a power cut leaves the old file or the new one.
  if (durable && ::fdatasync(fd_) != 0) return failed(errno);
  if (::close(std::exchange(fd_, -1)) != 0) return failed(errno);
  int r = replace ? ::renameat(dir_, name_.c_str(), dir_, target_.c_str())
                  : ::renameat2(dir_, name_.c_str(), dir_, target_.c_str(), RENAME_NOREPLACE);
  if (r != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
    // File systems without RENAME_NOREPLACE: a hard link refuses an existing name too.
    r = ::linkat(dir_, name_.c_str(), dir_, target_.c_str(), 0);
    if (r == 0) ::unlinkat(dir_, name_.c_str(), 0);
  }
  if (r != 0) return failed(errno);
  name_.clear();
  return {};
}

std::expected<void, std::string> OwnedTemp::commit() { return finish(true); }
std::expected<void, std::string> OwnedTemp::commit_no_replace() { return finish(false); }
std::expected<void, std::string> OwnedTemp::commit_unsynced(std::optional<std::pair<std::int64_t, long>> mtime) {
  return finish(true, false, mtime);
}

// ---- FolderLock ----

namespace {

// Waits for an exclusive lock on `fd` until `give_up` answers true; false then, or
// with errno set when the lock cannot be had at all.
bool wait_for_flock(int fd, const std::function<bool()>& give_up, bool& gave_up) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (give_up && give_up()) {
      gave_up = true;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// What stands at a lock file's name, for its refusal.
std::string_view kind_name(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISLNK(mode)) return "a link";
  if (S_ISDIR(mode)) return "a folder";
  return "a file";
}

// A lock file the rule refuses: others may change it.
constexpr std::string_view kOthersMayChange = "other users may change it";

// Why the entry `name` of `in`, as `st` shows it, cannot be taken for the lock (`error`,
// the system's text): it names what stands there, whose it is, and what the player can
// do about it; the launcher makes the file again, so removing it loses nothing.
std::string lock_refusal_of(const Held& in, const std::string& name, const struct stat& st, std::string error) {
  const uid_t me = in.at.player;
  LockFacts f;
  f.path = (real_path_of(in.fd.get(), in.shown) / name).string();
  f.error = std::move(error);
  f.what = kind_name(st.st_mode);
  f.owner = user_name(st.st_uid);
  f.mode = st.st_mode & 07777;
  f.removable = st.st_uid == me || in.st.st_uid == me || me == 0;
  return lock_refusal_text(f);
}

// The same for an entry that could not be opened or taken away (`err`); a file the rule
// refuses is named as such.
std::string lock_refusal(const Held& in, const std::string& name, const struct stat& st, int err) {
  if (S_ISREG(st.st_mode))
    if (auto entry = judged_unopened(in, name); !entry && is_refusal(entry.error()))
      return lock_refusal_of(in, name, st, std::string(kOthersMayChange));
  return lock_refusal_of(in, name, st, os_error_text(err));
}

// Failures that are about the entry at the name, not the folder or the file system.
bool entry_refused(int err) { return err == EACCES || err == EPERM || err == EBUSY; }

// Takes away the entry `name` of `in` (a FIFO, a link, an empty folder at the lock's
// name) only while it is still the one examined (`seen`). A folder with anything in it
// stays and the lock fails naming it: a lock's name never leads to a recursive removal
// (a folder of the player's could have been moved there). Removing by name alone could take
// the lock file that another launcher, taking over the same entry a moment earlier,
// has just made and locked: two holders. The removals are held apart by a lock on the
// folder itself; a lock file only ever comes where the name is free, so an entry that
// is still the one seen under that lock is not a lock file of anyone's.
std::expected<void, std::string> take_over(const Held& in, const std::string& name, const fs::path& shown,
                                           const struct stat& seen, const std::function<bool()>& give_up,
                                           std::string_view busy_text) {
  const int dir = in.fd.get();
  UniqueFd self(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!self.valid()) return fail(errno);
  bool gave_up = false;
  if (!wait_for_flock(self.get(), give_up, gave_up)) {
    if (gave_up) return std::unexpected(std::string(busy_text));
    return fail(errno);
  }
  struct stat now {};
  if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return {};  // gone meanwhile
  if (now.st_dev != seen.st_dev || now.st_ino != seen.st_ino || S_ISREG(now.st_mode)) return {};
  if (::unlinkat(dir, name.c_str(), S_ISDIR(now.st_mode) ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT) return {};
  if (errno == ENOTEMPTY || errno == EEXIST)
    return std::unexpected(
        fmt::format("{}: a folder with files in it stands where the lock file goes; move it away", shown.string()));
  if (entry_refused(errno)) return std::unexpected(lock_refusal(in, name, now, errno));
  return fail(errno);
}

// Opens the regular lock file `name` in `in`, creating it. Whatever else stands there (a
// FIFO, a link, a folder) is removed by its own name, never followed or opened, and
// the file made afresh; a few rounds, in case another process does the same.
std::expected<UniqueFd, std::string> open_lock_file(const Held& in, const std::string& name, const fs::path& shown,
                                                    const std::function<bool()>& give_up,
                                                    std::string_view busy_text) {
  const int dir = in.fd.get();
  for (int round = 0; round < 8; ++round) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
      if (auto taken = take_over(in, name, shown, st, give_up, busy_text); !taken)
        return std::unexpected(taken.error());
      continue;
    }
    UniqueFd fd(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644));
    if (!fd.valid()) {
      const int err = errno;
      if (err == ELOOP || err == EISDIR || err == ENXIO) continue;  // replaced meanwhile
      if (entry_refused(err) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return std::unexpected(lock_refusal(in, name, st, err));
      return fail(err);
    }
    auto file = hold(std::move(fd), shown, below(in));
    if (!file) return fail(file.error());
    // Another user's lock file in a shared folder could be held by them for ever.
    if (planted(in, file->st)) return std::unexpected(planted_text(shown.string()));
    if (!S_ISREG(file->st.st_mode)) continue;
    if (auto ok = judge(*file); !ok) return std::unexpected(lock_refusal_of(in, name, file->st, std::string(kOthersMayChange)));
    return std::move(file->fd);
  }
  return std::unexpected(std::string("not a regular file"));
}

// The lock is held on the file that still bears the name: one replaced after it was
// opened is no lock at all.
bool still_named(int dir, const std::string& name, int fd) {
  struct stat at {}, held {};
  return ::fstatat(dir, name.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
         at.st_dev == held.st_dev && at.st_ino == held.st_ino;
}

// The lock file an earlier version named `old` beside ours: taken over once, so it is
// not left on the disk (Windows cannot open such a name). One another launcher still
// holds stays; anything but a regular file is not ours to remove.
void take_over_old_lock(int dir, const std::string& old) {
  UniqueFd fd(::openat(dir, old.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  if (still_named(dir, old, fd.get())) ::unlinkat(dir, old.c_str(), 0);
}

}  // namespace

std::expected<FolderLock, std::string> FolderLock::acquire(const OwnedFolder& folder, const fs::path& rel,
                                                           const std::function<bool()>& give_up,
                                                           std::string_view busy_text) {
  auto p = folder.parent(rel, true);
  if (!p) return std::unexpected(p.error());
  for (;;) {
    auto fd = open_lock_file(p->dir, p->name, folder.path_of(rel), give_up, busy_text);
    if (!fd) return std::unexpected(fd.error());
    bool gave_up = false;
    if (!wait_for_flock(fd->get(), give_up, gave_up)) {
      if (gave_up) return std::unexpected(std::string(busy_text));
      return fail(errno);
    }
    if (still_named(p->dir.fd.get(), p->name, fd->get())) {
      if (p->name.starts_with(kOwnPrefix))
        take_over_old_lock(p->dir.fd.get(), old_own_name(std::string_view(p->name).substr(kOwnPrefix.size())));
      return FolderLock(fd->release());
    }
  }
}

FolderLock::FolderLock(FolderLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the last descriptor
}

// ---- A whole tree, judged ----

namespace {

constexpr int kMaxTreeDepth = 64;
constexpr std::size_t kMaxTreeEntries = 1 << 20;

// Whether the link text `target`, in a folder the walk came down to through `climb`
// folders (from its top, or from where a link led it), names something inside that walk
// whatever the links on its way: relative, its ".."s all first (each climbs out of a
// folder the walk came down through) and no more of them than `climb`. Anything else is
// resolved by the folder's link rule.
bool stays_inside(std::string_view target, int climb) {
  if (target.empty() || target.front() == '/') return false;
  int up = 0;
  bool down = false;
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      down = true;
    } else if (down || ++up > climb) {
      return false;
    }
  }
  return true;
}

// The walk under judge_tree: each folder listed once from a descriptor that can be read,
// a file judged from one fstatat unless its owner or mode could refuse it, a link from
// its text; only what might be refused is opened and judged in full.
struct TreeJudge {
  // Resolves `rel` (from the OwnedFolder's root) by its link rule, the last part too.
  std::function<std::expected<Held, WalkError>(const fs::path&)> resolve;
  bool follow = false;
  std::size_t entries = 0;
  std::set<std::pair<dev_t, ino_t>> walked;  // so a link to a folder walked already ends there
  std::vector<std::vector<char>> listings;   // one buffer per depth

  static std::unexpected<std::string> at(const Held& dir, std::string_view what) {
    return std::unexpected(fmt::format("{}: {}", real_path_of(dir.fd.get(), dir.shown).string(), what));
  }
  static std::expected<void, std::string> too_deep(const Held& dir) {
    return at(dir, fmt::format("too deep to check (more than {} folders)", kMaxTreeDepth));
  }

  // Judges the folder `dir` (reached as `rel`, `depth` folders below the top, `climb` of
  // them come down through since the top or the last link; `listable` a descriptor of it
  // open for reading, when there is one) and, within others' reach, all below it.
  std::expected<void, std::string> folder(const Held& dir, const fs::path& rel, int depth, int climb,
                                          int listable = -1) {
    if (auto ok = judge(dir); !ok) return fail(ok.error());
    if (!dir.reach) return {};  // no one else gets in: all below is the player's
    walked.insert({dir.st.st_dev, dir.st.st_ino});
    UniqueFd own;
    if (listable < 0) {
      own = UniqueFd(::openat(dir.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!own.valid()) return at(dir, os_error_text(errno));
      listable = own.get();
    }
    // A buffer of names at a time, each depth keeping its own for the next folder there.
    if (listings.size() <= static_cast<std::size_t>(depth)) listings.resize(static_cast<std::size_t>(depth) + 1);
    std::vector<char> listing = std::move(listings[static_cast<std::size_t>(depth)]);
    listing.resize(8192);
    std::expected<void, std::string> out;
    while (out) {
      const ssize_t n = ::getdents64(listable, listing.data(), listing.size());
      if (n <= 0) {
        if (n < 0) out = at(dir, os_error_text(errno));
        break;
      }
      for (std::size_t off = 0; off < static_cast<std::size_t>(n) && out;) {
        dirent64 e;
        std::memcpy(&e, listing.data() + off, offsetof(dirent64, d_name));
        const char* name = listing.data() + off + offsetof(dirent64, d_name);
        off += e.d_reclen;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (++entries > kMaxTreeEntries) {
          out = at(dir, fmt::format("too many entries to check (more than {})", kMaxTreeEntries));
          break;
        }
        out = entry(dir, listable, rel, name, e.d_type, depth, climb);
      }
    }
    listings[static_cast<std::size_t>(depth)] = std::move(listing);
    return out;
  }

  std::expected<void, std::string> entry(const Held& dir, int listable, const fs::path& rel, const char* name,
                                         unsigned char type, int depth, int climb) {
    if (type == DT_REG && !dir.at.game) return {};  // files are judged in the game's folders only
    if (type == DT_UNKNOWN || type == DT_REG) {
      struct stat st {};
      if (::fstatat(listable, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return gone_or(dir, name, errno);
      if (S_ISREG(st.st_mode))
        return !dir.at.game || !may_refuse_file(dir, st) ? std::expected<void, std::string>() : file(dir, name);
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      if (depth + 1 > kMaxTreeDepth) return too_deep(dir);
      UniqueFd fd(::openat(listable, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd.valid()) {
        // One that cannot be listed is judged all the same, by its owner, mode and ACL.
        const int err = errno;
        auto sub = take(dir, name);
        if (!sub) return gone_or(dir, name, sub.error());
        if (auto ok = judge(*sub); !ok) return fail(ok.error());
        if (!sub->reach) return {};
        return at(*sub, os_error_text(err));
      }
      const int list = fd.get();
      auto sub = hold(std::move(fd), dir.shown / name, below(dir));
      if (!sub) return fail(sub.error());
      return folder(*sub, rel / name, depth + 1, climb + 1, list);
    }
    if (type != DT_LNK) return {};  // FIFOs, sockets, devices: never read as files
    char text[PATH_MAX];
    const ssize_t n = ::readlinkat(listable, name, text, sizeof text);
    if (n < 0) return gone_or(dir, name, errno);
    if (static_cast<std::size_t>(n) < sizeof text && stays_inside(std::string_view(text, static_cast<std::size_t>(n)), climb))
      return {};
    auto target = resolve(rel / name);
    if (!target) return gone_or(dir, name, target.error());
    if (auto ok = judge(*target); !ok) return fail(ok.error());
    if (!follow || !S_ISDIR(target->st.st_mode)) return {};
    if (walked.contains({target->st.st_dev, target->st.st_ino})) return {};
    if (depth + 1 > kMaxTreeDepth) return too_deep(dir);
    // Its ".." is the parent of where it leads, not of the link: climbing starts afresh.
    return folder(*target, rel / name, depth + 1, 0);
  }

  std::expected<void, std::string> file(const Held& dir, const std::string& name) {
    auto held = take(dir, name);
    if (!held) return gone_or(dir, name, held.error());
    if (auto ok = judge(*held); !ok) return fail(ok.error());
    return {};
  }

  // What went meanwhile, or a link that leads nowhere, is nothing Java could read either.
  static std::expected<void, std::string> gone_or(const Held& dir, const std::string& name, int err) {
    return gone_or(dir, name, os_walk_error(err));
  }
  static std::expected<void, std::string> gone_or(const Held& dir, const std::string& name, const WalkError& e) {
    if (e.err == ENOENT || e.err == ELOOP || e.err == ENOTDIR) return {};
    if (e.err == 0) return std::unexpected(e.text);  // a refusal names its own path
    return std::unexpected(
        fmt::format("{}: {}", (real_path_of(dir.fd.get(), dir.shown) / name).string(), e.text));
  }
};

}  // namespace

std::expected<void, std::string> OwnedFolder::judge_tree(const fs::path& rel) const {
  if (rel.is_absolute() || rel.has_root_name()) return std::unexpected(outside_text(root_ / rel, root_));
  auto top = resolver().open(parts_of(rel), false);
  if (!top) return fail(top.error());
  TreeJudge walk;
  walk.follow = follows_links();
  walk.resolve = [this](const fs::path& at) -> std::expected<Held, WalkError> {
    return resolver().open(parts_of(at), false, true);
  };
  return walk.folder(*top, rel, 0, 0);
}

std::expected<fs::path, std::string> OwnedFolder::real_path(const fs::path& rel) const {
  if (rel.is_absolute() || rel.has_root_name()) return std::unexpected(outside_text(root_ / rel, root_));
  auto dir = resolver().open(parts_of(rel), false);
  if (!dir) return fail(dir.error());
  return real_path_of(dir->fd.get(), root_ / rel);
}

// ---- What a child is given ----

std::expected<Descriptor, std::string> OwnedFolder::open_folder(const fs::path& rel) const {
  auto dir = judged_folder(rel);
  if (!dir) return std::unexpected(dir.error());
  return std::move(dir->fd);
}

std::expected<Descriptor, std::string> OwnedFolder::open_output(const fs::path& rel) const {
  auto p = parent(rel, true);
  if (!p) return std::unexpected(p.error());
  const int dir = p->dir.fd.get();
  const char* name = p->name.c_str();
  const auto ours = [](const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); };
  // A few rounds, in case the name changes between the look and the open.
  for (int round = 0; round < 8; ++round) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) return fail(EISDIR);
      if (!ours(st)) {
        // Whatever a link there leads to stays untouched: only the name goes.
        if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) return fail(errno);
        continue;
      }
    } else if (errno != ENOENT) {
      return fail(errno);
    }
    UniqueFd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644));
    if (!fd.valid()) {
      if (errno == ELOOP || errno == ENXIO || errno == EISDIR) continue;  // replaced meanwhile
      return fail(errno);
    }
    if (::fstat(fd.get(), &st) != 0) return fail(errno);
    if (!ours(st)) continue;
    if (::ftruncate(fd.get(), 0) != 0) return fail(errno);
    // The child's output blocks as any file's does.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno);
    return fd;
  }
  return std::unexpected(std::string("not a regular file"));
}

std::expected<std::pair<std::uint64_t, std::string>, std::string> OwnedFolder::read_tail(const fs::path& rel,
                                                                                        std::uint64_t max_bytes) const {
  auto p = parent(rel, false);
  if (!p) return std::unexpected(p.error());
  auto file = open_regular(p->dir, p->name);
  if (!file) return std::unexpected(file.error());
  const std::uint64_t offset = file->second > max_bytes ? file->second - max_bytes : 0;
  if (::lseek(file->first.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(errno);
  // A file still growing is read up to the ceiling, no further.
  auto bytes = read_rest(file->first.get(), max_bytes, true);
  if (!bytes) return std::unexpected(bytes.error());
  return std::pair{offset, std::move(*bytes)};
}

}  // namespace vella::platform
