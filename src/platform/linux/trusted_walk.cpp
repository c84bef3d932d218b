#include "platform/linux/trusted_walk.hpp"
#include "platform/disk_modes.hpp"
#include "platform/linux/group_members.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <tuple>
#include <vector>

namespace vella::platform {
namespace fs = std::filesystem;
namespace {

std::unexpected<WalkError> failed(int err) { return std::unexpected(os_walk_error(err)); }
std::unexpected<WalkError> refused(std::string text) { return std::unexpected(WalkError{0, std::move(text)}); }

// Neither the player nor root.
bool foreign(uid_t uid, uid_t player) { return uid != 0 && uid != player; }

// `path` relative to `root` when it is `root` or lies below it ("" for `root` itself).
std::optional<std::string> inside(const std::string& path, const std::string& root) {
  if (root.empty()) return std::nullopt;
  if (path == root) return std::string();
  const std::string_view base = root == "/" ? std::string_view() : std::string_view(root);
  if (path.size() > base.size() + 1 && path.starts_with(base) && path[base.size()] == '/')
    return path.substr(base.size() + 1);
  return std::nullopt;
}

std::string perm_letters(unsigned perms) {
  return {(perms & 4) != 0 ? 'r' : '-', (perms & 2) != 0 ? 'w' : '-', (perms & 1) != 0 ? 'x' : '-'};
}

// ---- The access ACL ----
// Kept by the kernel in one attribute: a version word, then one entry after another of
// tag, permissions and id, all little-endian. A folder's default ACL, which what is made
// in it inherits, is kept the same way.

constexpr const char* kAclAttribute = "system.posix_acl_access";
constexpr const char* kDefaultAclAttribute = "system.posix_acl_default";
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08,
                        kAclMask = 0x10, kAclOther = 0x20;
constexpr std::size_t kAclHeader = 4, kAclEntry = 8;
// Far past what any file system keeps for one file.
constexpr std::size_t kMaxAclBytes = 1 << 20;

struct AclEntry {
  std::uint16_t tag = 0;
  std::uint16_t perms = 0;
  std::uint32_t id = 0;
};

struct Acl {
  bool present = false;
  std::string unreadable;  // why it could not be read; empty when it could
  std::vector<AclEntry> entries;
};

std::uint32_t little_endian(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// One read of the attribute `name` of what `fd` holds: through the descriptor itself,
// or, for an O_PATH one (which the kernel refuses for this), through its /proc name.
ssize_t read_attribute(int fd, const char* name, void* buf, std::size_t size) {
  const ssize_t n = ::fgetxattr(fd, name, buf, size);
  if (n >= 0 || errno != EBADF) return n;
  const std::string at = fmt::format("/proc/self/fd/{}", fd);
  return ::getxattr(at.c_str(), name, buf, size);
}

// The ACL `attribute` of what `fd` holds.
Acl read_acl(int fd, const char* attribute) {
  Acl out;
  std::vector<unsigned char> buf(256);
  ssize_t n = -1;
  // A few rounds, in case the ACL grows between asking its size and reading it.
  for (int round = 0; round < 4; ++round) {
    n = read_attribute(fd, attribute, buf.data(), buf.size());
    if (n >= 0) break;
    if (errno == ENODATA || errno == EOPNOTSUPP) return out;  // none, or none possible here
    if (errno != ERANGE) {
      out.unreadable = os_error_text(errno);
      return out;
    }
    const ssize_t need = read_attribute(fd, attribute, nullptr, 0);
    if (need < 0 && (errno == ENODATA || errno == EOPNOTSUPP)) return out;
    if (need < 0 || static_cast<std::size_t>(need) > kMaxAclBytes) {
      out.unreadable = need < 0 ? os_error_text(errno) : std::string("too large");
      return out;
    }
    buf.resize(static_cast<std::size_t>(need) + kAclEntry);
  }
  if (n < 0) {
    out.unreadable = "it keeps changing";
    return out;
  }
  const auto size = static_cast<std::size_t>(n);
  if (size < kAclHeader || (size - kAclHeader) % kAclEntry != 0 || little_endian(buf.data(), 4) != kAclVersion) {
    out.unreadable = "malformed";
    return out;
  }
  for (std::size_t at_byte = kAclHeader; at_byte < size; at_byte += kAclEntry) {
    const unsigned char* e = buf.data() + at_byte;
    AclEntry entry{static_cast<std::uint16_t>(little_endian(e, 2)), static_cast<std::uint16_t>(little_endian(e + 2, 2)),
                   little_endian(e + 4, 4)};
    switch (entry.tag) {
      case kAclUserObj: case kAclUser: case kAclGroupObj: case kAclGroup: case kAclMask: case kAclOther: break;
      default:
        out.unreadable = "malformed";
        out.entries.clear();
        return out;
    }
    out.entries.push_back(entry);
  }
  out.present = true;
  return out;
}

// ---- Who may search and write a folder, and write a file ----

struct Access {
  bool search = false;  // a folder: someone besides the player and root may search it
  Why why;              // the first of them who may change its entries, or the file
};

// Whether others may search the folder held by `fd`, and who may change its entries (of
// a file: its bytes), read the way the kernel grants access: the owner's bits go to the
// owner, the world's to the world, and the group class (the owning group, or with an ACL
// its named users and groups as well, each through the mask) to the rest.
Access access_of(int fd, const struct stat& st, uid_t player) {
  Access a;
  if (foreign(st.st_uid, player)) {
    a.search = true;
    a.why.kind = Why::owner;
    return a;
  }
  const bool dir = S_ISDIR(st.st_mode);
  const mode_t mode = st.st_mode;
  a.search = dir && (mode & S_IXOTH) != 0;
  if ((mode & S_IWOTH) != 0) a.why.kind = Why::world;
  // With an ACL the group bits are its mask: the ACL is read only when they could grant
  // what is not known yet.
  const bool ask_search = dir && !a.search && (mode & S_IXGRP) != 0;
  const bool ask_write = a.why.kind == Why::none && (mode & S_IWGRP) != 0;
  if (!ask_search && !ask_write) return a;
  const Acl acl = read_acl(fd, kAclAttribute);
  if (!acl.unreadable.empty()) {
    if (ask_search) a.search = true;
    if (ask_write) a.why = Why{Why::acl_unreadable, 0, 0, acl.unreadable};
    return a;
  }
  // Grants `perms` to someone else; `member` asks whether that someone is another user.
  const auto grants = [&a, dir](unsigned perms, Why why, const auto& member) {
    perms &= dir ? 3u : 2u;
    if (perms == 0 || !member()) return;
    if ((perms & 1) != 0) a.search = true;
    if ((perms & 2) != 0 && a.why.kind == Why::none) a.why = std::move(why);
  };
  const auto owning_group = [&st] { return group_others(st.st_gid).others; };
  if (!acl.present) {
    grants((mode >> 3) & 7, Why{Why::group, 0, 0, {}}, owning_group);
    return a;
  }
  unsigned mask = 7;
  for (const auto& e : acl.entries)
    if (e.tag == kAclMask) mask = e.perms & 7;
  for (const auto& e : acl.entries)
    if (e.tag == kAclGroupObj) grants(e.perms & mask, Why{Why::group, 0, 0, {}}, owning_group);
  for (const auto& e : acl.entries)
    if (e.tag == kAclUser)
      grants(e.perms & mask, Why{Why::acl_user, e.id, e.perms & 7u, {}}, [&e, player] { return foreign(e.id, player); });
  for (const auto& e : acl.entries)
    if (e.tag == kAclGroup)
      grants(e.perms & mask, Why{Why::acl_group, e.id, e.perms & 7u, {}}, [&e] { return group_others(e.id).others; });
  return a;
}

// Whether every folder above the folder `dir`, up to "/", lets others search it; read
// going up by "..", so it holds however the folder was reached.
bool reach_above(int dir, uid_t player) {
  UniqueFd cur(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  struct stat cur_st {};
  if (!cur.valid() || ::fstat(cur.get(), &cur_st) != 0) return true;
  for (int depth = 0; depth < PATH_MAX / 2; ++depth) {
    UniqueFd up(::openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat up_st {};
    if (!up.valid() || ::fstat(up.get(), &up_st) != 0) return true;  // unknown: within reach
    if (up_st.st_dev == cur_st.st_dev && up_st.st_ino == cur_st.st_ino) return true;  // "/"
    if (!access_of(up.get(), up_st, player).search) return false;
    cur = std::move(up);
    cur_st = up_st;
  }
  return true;
}

// Judges `h` from its reading: a folder within reach, or a file of the game's whose
// folder is within reach.
void judge_access(Held& h) {
  h.reach = h.at.reach_above;
  h.why = {};
  if (h.reach && S_ISDIR(h.st.st_mode)) {
    Access a = access_of(h.fd.get(), h.st, h.at.player);
    h.reach = a.search;
    if (h.reach) h.why = std::move(a.why);
  } else if (h.reach && h.at.game && S_ISREG(h.st.st_mode)) {
    h.why = access_of(h.fd.get(), h.st, h.at.player).why;
  }
}

Writers writers_of(const Held& h) {
  if (S_ISREG(h.st.st_mode)) return h.at.game && h.why.kind != Why::none ? Writers::refused : Writers::player;
  if (!S_ISDIR(h.st.st_mode) || !h.reach || h.why.kind == Why::none) return Writers::player;
  if (h.why.kind != Why::owner && !h.at.game && (h.st.st_mode & S_ISVTX) != 0) return Writers::sticky;
  return Writers::refused;
}

// The default ACL's mask: what its entries of the group class grant at most.
unsigned default_mask(const Acl& acl) {
  unsigned mask = 7;
  for (const auto& e : acl.entries)
    if (e.tag == kAclMask) mask = e.perms & 7u;
  return mask;
}

// Whether the folder's default ACL grants write, through its mask, to the user or group
// `why` names: what is made in it then lets them write again. A read share stays out of it.
bool in_default_acl(int fd, const Why& why) {
  const std::uint16_t tag = why.kind == Why::acl_user ? kAclUser : kAclGroup;
  const Acl acl = read_acl(fd, kDefaultAclAttribute);
  const unsigned mask = default_mask(acl);
  return std::ranges::any_of(acl.entries, [&](const AclEntry& e) {
    return e.tag == tag && e.id == why.id && (e.perms & mask & 2u) != 0;
  });
}

// Whether the default ACL of the folder `h` lets someone besides the player and root write
// what is made in it: another user or a group with another member through the mask (the
// owning group being the one new entries get), or the world. One that cannot be read may.
bool default_acl_shares(const Held& h) {
  const Acl acl = read_acl(h.fd.get(), kDefaultAclAttribute);
  if (!acl.unreadable.empty()) return true;
  const unsigned mask = default_mask(acl);
  const gid_t new_group = (h.st.st_mode & S_ISGID) != 0 ? h.st.st_gid : ::getegid();
  return std::ranges::any_of(acl.entries, [&](const AclEntry& e) {
    const bool write = (e.perms & (e.tag == kAclOther ? 7u : mask) & 2u) != 0;
    switch (e.tag) {
      case kAclUser: return write && foreign(e.id, h.at.player);
      case kAclGroup: return write && group_others(e.id).others;
      case kAclGroupObj: return write && group_others(new_group).others;
      case kAclOther: return write;
      default: return false;
    }
  });
}

RefusalWhy refusal_why(const Held& h) {
  switch (h.why.kind) {
    case Why::owner: return RefusalWhy::owner;
    case Why::group: return RefusalWhy::group;
    case Why::acl_user: return RefusalWhy::acl_user;
    case Why::acl_group: return RefusalWhy::acl_group;
    case Why::acl_unreadable: return RefusalWhy::acl_unreadable;
    default: break;
  }
  // Sticky and open to all, like /tmp: shared on purpose when a link led there (whoever
  // owns it, root's /tmp with root playing too) or it is not the player's: not theirs to
  // close. The player's own such folder in the game's is theirs to close.
  const bool shared = S_ISDIR(h.st.st_mode) && h.at.game && (h.st.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) &&
                      (h.at.target || h.st.st_uid != h.at.player);
  return shared ? RefusalWhy::shared : RefusalWhy::world;
}

// Opens `name` in `dir` and holds it, an entry of `dir`.
std::expected<Held, WalkError> open_held(const Held& dir, const char* name, int flags, fs::path shown) {
  UniqueFd fd(::openat(dir.fd.get(), name, flags | O_CLOEXEC));
  if (!fd.valid()) return failed(errno);
  return hold(std::move(fd), std::move(shown), below(dir));
}

std::expected<Held, WalkError> top(uid_t player) {
  UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return failed(errno);
  return hold(std::move(fd), "/", Place{true, false, false, player, {}, {}, false});
}

// The target text of the link held by `link`.
std::expected<fs::path, WalkError> target_of(const Held& link) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlinkat(link.fd.get(), "", buf, sizeof buf);
  if (n < 0) return failed(errno);
  if (static_cast<std::size_t>(n) >= sizeof buf) return failed(ENAMETOOLONG);
  return fs::path(std::string(buf, static_cast<std::size_t>(n)));
}

// Puts the parts of a link's target in front of what is left to resolve, and the folder
// it starts from in hand; with `game`, what it leads to is one of the game's folders.
std::expected<void, WalkError> enter_link(Held& cur, const Held& link, std::deque<Part>& parts, int& links,
                                          bool game) {
  if (--links < 0) return failed(ELOOP);
  auto target = target_of(link);
  if (!target) return std::unexpected(target.error());
  // Whatever is reached from here on is reached through the first link that leads out of
  // the game's folders: what is not the player's there is fixed at that link, which lies
  // in a folder of the player's. A link inside the game's folders that stays inside them
  // is passed over; one met out there (in another user's folder, say) is not the player's
  // to remove.
  const auto in_game_folders = [&cur] {
    if (!cur.at.link) return true;
    return cur.at.folder && inside(real_path_of(cur.fd.get(), {}).string(), cur.at.folder->real_root);
  };
  auto through = game && in_game_folders() ? std::make_shared<const fs::path>(link.shown) : cur.at.link;
  if (target->is_absolute()) {
    auto root = top(cur.at.player);
    if (!root) return std::unexpected(root.error());
    root->at.folder = cur.at.folder;
    cur = std::move(*root);
  }
  cur.at.link = std::move(through);
  cur.at.in_players_folder = false;
  std::deque<Part> ahead;
  for (const auto& p : target->relative_path()) ahead.push_back({p.string(), false, false});
  // Marks whatever the target's last part leads to, itself a link or not.
  if (game) ahead.push_back({".", false, true, true});
  parts.insert(parts.begin(), ahead.begin(), ahead.end());
  return {};
}

// Whether nothing but "." is left: a link to a file may end there.
bool only_marks(const std::deque<Part>& parts) {
  for (const auto& p : parts)
    if (!p.name.empty() && p.name != ".") return false;
  return true;
}

}  // namespace

WalkError os_walk_error(int err) { return WalkError{err, os_error_text(err)}; }
WalkError not_a_folder(const fs::path& shown) {
  return WalkError{ENOTDIR, fmt::format("{}: {}", shown.string(), os_error_text(ENOTDIR))};
}

std::expected<Held, WalkError> hold(UniqueFd fd, fs::path shown, Place at) {
  if (!fd.valid()) return failed(EBADF);
  Held h;
  if (::fstat(fd.get(), &h.st) != 0) return failed(errno);
  h.fd = std::move(fd);
  h.shown = std::move(shown);
  h.at = at;
  judge_access(h);
  h.writers = writers_of(h);
  return h;
}

std::expected<Held, WalkError> copy(const Held& from) {
  UniqueFd fd(::fcntl(from.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) return failed(errno);
  return Held{std::move(fd), from.st, from.shown, from.at, from.reach, from.why, from.writers};
}

Place below(const Held& dir) {
  return Place{dir.reach,
               dir.at.game,
               false,
               dir.at.player,
               dir.at.folder,
               dir.at.link,
               dir.at.game && dir.st.st_uid == dir.at.player};
}

void make_game(Held& h, bool target) {
  const bool was_game = h.at.game;
  h.at.game = true;
  h.at.target = h.at.target || target;
  // A folder's writers are read wherever it lies; a file's only once it is the game's.
  if (!was_game && S_ISREG(h.st.st_mode)) judge_access(h);
  h.writers = writers_of(h);
}

std::expected<void, WalkError> judge(const Held& h) {
  if (h.writers == Writers::refused) return refused(refusal_of(h));
  return {};
}

namespace {

// How far up a fix may reach: the install root, or the folder root's parent when none is
// given; empty when it cannot be opened.
std::string limit_of(const FolderPlace& at) {
  if (at.place.install_root.empty()) return fs::path(at.real_root).parent_path().string();
  UniqueFd fd(::open(at.place.install_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return {};
  return real_path_of(fd.get(), {}).string();
}

// The folder at `path`, held by a descriptor that never followed a link at its last part,
// and its metadata.
UniqueFd open_folder_at(const std::string& path, struct stat& st) {
  UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return UniqueFd();
  return fd;
}

// Write granted through the mode bits of what `fd` holds: the owning group's (through
// the ACL's mask, with another member) and the world's.
std::pair<bool, bool> bits_open(int fd, const struct stat& st, uid_t player) {
  struct stat group_only = st;
  group_only.st_mode &= ~S_IWOTH;
  const bool group = (st.st_mode & S_IWGRP) != 0 && access_of(fd, group_only, player).why.kind == Why::group;
  return {group, (st.st_mode & S_IWOTH) != 0};
}

// The player's own files and folders under `top` that others may write through their mode
// bits, within others' reach; links are not followed, as find does not. Bounded as the
// tree check is.
struct Alike {
  std::size_t count = 0;
  bool group = false, world = false;
  std::string holder;  // the folder holding them all
};

void add_alike(Alike& a, const std::string& path, std::pair<bool, bool> bits) {
  ++a.count;
  a.group = a.group || bits.first;
  a.world = a.world || bits.second;
  if (a.count == 1) {
    a.holder = path;
    return;
  }
  // The deepest folder that holds both.
  while (!a.holder.empty() && !inside(path, a.holder)) a.holder = fs::path(a.holder).parent_path().string();
}

constexpr int kMaxAlikeDepth = 64;
constexpr std::size_t kMaxAlikeEntries = 1 << 20;

// The entries of the folder `dir` (at `path`, `depth` folders below the top) and, within
// others' reach, below it: each folder listed once, then its folders walked one at a time,
// so only the folders on the way down are held.
void alike_below(Alike& out, int dir, const std::string& path, int depth, uid_t player, std::size_t& entries) {
  std::vector<std::string> folders;
  {
    UniqueFd list(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* d = list.valid() ? ::fdopendir(list.get()) : nullptr;
    if (d == nullptr) return;
    (void)list.release();
    while (const dirent* e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      if (++entries > kMaxAlikeEntries) break;
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != player) continue;
      const bool folder = S_ISDIR(st.st_mode);
      if (!folder && !(S_ISREG(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) continue;
      UniqueFd fd(::openat(::dirfd(d), e->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_uid != player) continue;
      const Access a = access_of(fd.get(), st, player);
      if (a.why.kind == Why::world || a.why.kind == Why::group)
        add_alike(out, path == "/" ? "/" + std::string(n) : path + "/" + std::string(n), bits_open(fd.get(), st, player));
      if (S_ISDIR(st.st_mode) && a.search && depth + 1 < kMaxAlikeDepth) folders.emplace_back(n);
    }
    ::closedir(d);
  }
  for (const auto& n : folders) {
    if (entries > kMaxAlikeEntries) return;
    UniqueFd fd(::openat(dir, n.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_uid != player) continue;
    alike_below(out, fd.get(), path == "/" ? "/" + n : path + "/" + n, depth + 1, player, entries);
  }
}

Alike alike_under(const std::string& top, uid_t player) {
  // A walk that meets many refused folders at once (a removal of a 0777 tree) words each
  // refusal: the tree is counted once for them all, not once each.
  struct Last {
    std::string top;
    uid_t player = 0;
    std::chrono::steady_clock::time_point at;
    Alike alike;
  };
  thread_local std::optional<Last> last;
  const auto now = std::chrono::steady_clock::now();
  if (last && last->top == top && last->player == player && now - last->at < std::chrono::seconds(1))
    return last->alike;
  Alike out;
  struct stat st {};
  UniqueFd root = open_folder_at(top, st);
  if (!root.valid() || st.st_uid != player || !reach_above(root.get(), player)) return out;
  const Access a = access_of(root.get(), st, player);
  if (a.why.kind == Why::world || a.why.kind == Why::group) add_alike(out, top, bits_open(root.get(), st, player));
  std::size_t entries = 0;
  if (a.search) alike_below(out, root.get(), top, 0, player, entries);
  last = Last{top, player, now, out};
  return out;
}

// The highest of the player's folders from `from` up to `limit` whose default ACL hands
// write to the owning group (with another member) or the world, every folder between
// doing so too; and that ACL's group and world entries with the write taken away.
std::pair<std::string, std::string> default_source(const std::string& from, const std::string& limit,
                                                   uid_t player) {
  std::pair<std::string, std::string> found;
  for (fs::path cur = from;; cur = cur.parent_path()) {
    if (!inside(cur.string(), limit)) break;
    struct stat st {};
    UniqueFd fd = open_folder_at(cur.string(), st);
    if (!fd.valid() || st.st_uid != player) break;
    const Acl acl = read_acl(fd.get(), kDefaultAclAttribute);
    if (!acl.unreadable.empty() || !acl.present) break;
    const unsigned mask = default_mask(acl);
    const gid_t new_group = (st.st_mode & S_ISGID) != 0 ? st.st_gid : ::getegid();
    std::string narrowed;
    for (const auto& e : acl.entries) {
      const bool group = e.tag == kAclGroupObj && (e.perms & mask & 2u) != 0 && group_others(new_group).others;
      const bool world = e.tag == kAclOther && (e.perms & 2u) != 0;
      if (!group && !world) continue;
      if (!narrowed.empty()) narrowed += ',';
      narrowed += (group ? "g::" : "o::") + perm_letters(e.perms & 5u);
    }
    if (narrowed.empty()) break;
    found = {cur.string(), std::move(narrowed)};
    if (cur.string() == limit || !cur.has_relative_path()) break;
  }
  return found;
}

// The topmost folder above the refused `path` whose default ACL holds the entry `why`,
// every folder from `path`'s own up to it holding it too and owned by the player, no
// higher than the install root (the folder root's parent when none is given); empty when
// `path`'s own folder does not hold it.
std::string inherited_from(const std::string& path, const FolderPlace& at, const Why& why, uid_t player) {
  const std::string limit = limit_of(at);
  if (limit.empty()) return {};
  auto rel = inside(path, limit);
  if (!rel || rel->empty()) return {};
  std::string found;
  for (fs::path cur = fs::path(path).parent_path();; cur = cur.parent_path()) {
    UniqueFd fd(::open(cur.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_uid != player || !in_default_acl(fd.get(), why)) break;
    found = cur.string();
    if (found == limit || !cur.has_relative_path()) break;
  }
  return found;
}

// What else the fix of the player's own `f`, open through its mode bits, covers: every
// entry of the player's open the same way under the highest of the player's folders
// holding it (no higher than the install root), and a default ACL that would open what is
// made there again.
void same_fix(RefusalFacts& f, const FolderPlace& at, uid_t player) {
  const std::string limit = limit_of(at);
  const std::string start = f.file ? fs::path(f.path).parent_path().string() : f.path;
  if (limit.empty() || !inside(start, limit)) return;
  std::string top;
  for (fs::path cur = start; inside(cur.string(), limit); cur = cur.parent_path()) {
    struct stat st {};
    if (!open_folder_at(cur.string(), st).valid() || st.st_uid != player) break;
    top = cur.string();
    if (top == limit || !cur.has_relative_path()) break;
  }
  if (top.empty()) return;
  const Alike alike = alike_under(top, player);
  std::tie(f.default_from, f.default_narrowed) = default_source(start, limit, player);
  if (alike.count > 1 || (!f.default_from.empty() && alike.count == 1)) {
    f.alike = alike.count;
    f.scope = alike.holder;
    f.group_write = f.group_write || alike.group;
    f.world_write = f.world_write || alike.world;
  } else {
    f.default_from.clear();
  }
}

}  // namespace

std::string refusal_of(const Held& h) {
  RefusalFacts f;
  f.path = real_path_of(h.fd.get(), h.shown).string();
  f.owner = user_name(h.st.st_uid);
  f.mode = h.st.st_mode & 07777;
  f.why = refusal_why(h);
  f.file = !S_ISDIR(h.st.st_mode);
  f.game = h.at.game;
  f.player_owns = h.st.st_uid == h.at.player;
  f.player = user_name(h.at.player);
  f.player_is_root = h.at.player == 0;
  switch (h.why.kind) {
    case Why::group: f.name = group_others(h.st.st_gid).name; break;
    case Why::acl_user: f.name = user_name(h.why.id); break;
    case Why::acl_group: f.name = group_others(h.why.id).name; break;
    case Why::acl_unreadable: f.reason = h.why.reason; break;
    default: break;
  }
  if (h.why.kind == Why::acl_user || h.why.kind == Why::acl_group) {
    f.perms = h.why.perms;
    f.in_default_acl = !f.file && in_default_acl(h.fd.get(), h.why);
  }
  const FolderPlace* at = h.at.folder.get();
  const auto rel = at != nullptr ? inside(f.path, at->real_root) : std::nullopt;
  // Reached through a link, and not where the folder itself holds it: what the player may
  // not change (another user's, root's, or shared on purpose) is fixed at the link; the
  // player's own is fixed where it is, and the link stays.
  // Another user's file or folder in a folder of the player's is removed or given back
  // there, as it would be without the link.
  const bool fixed_in_place = h.at.in_players_folder && (f.file || f.why == RefusalWhy::owner);
  if (h.at.link && !rel && !fixed_in_place && (!f.player_owns || f.why == RefusalWhy::shared)) {
    f.link = h.at.link->string();
    return refusal_text(f);
  }
  f.disk = modeless_disk_of(h.fd.get());
  f.player_id = h.at.player;
  f.player_group = ::getegid();
  if (!f.file && !f.game) f.default_acl_shares = default_acl_shares(h);
  f.in_players_folder = !f.file && h.at.in_players_folder;
  if (rel && at->place.kind) {
    const FileRole role = at->place.kind(*rel);
    f.fate = role.fate;
    f.game_reads = role.game_reads;
    if (role.fate == FileFate::runtime)
      f.runtime = role.whole.empty() ? at->real_root : (fs::path(at->real_root) / role.whole).string();
  }
  if (at != nullptr && f.player_owns && (h.why.kind == Why::acl_user || h.why.kind == Why::acl_group))
    f.inherited_from = inherited_from(f.path, *at, h.why, h.at.player);
  if (f.player_owns && (f.why == RefusalWhy::world || f.why == RefusalWhy::group)) {
    std::tie(f.group_write, f.world_write) = bits_open(h.fd.get(), h.st, h.at.player);
    if (at != nullptr) same_fix(f, *at, h.at.player);
  }
  return refusal_text(f);
}

bool may_refuse_file(const Held& dir, const struct stat& st) {
  return foreign(st.st_uid, dir.at.player) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool planted(const Held& dir, const struct stat& entry) {
  return dir.writers == Writers::sticky && foreign(entry.st_uid, dir.at.player);
}

std::expected<Held, WalkError> take(const Held& dir, const std::string& name) {
  if (auto ok = judge(dir); !ok) return std::unexpected(ok.error());
  auto entry = open_held(dir, name.c_str(), O_PATH | O_NOFOLLOW, dir.shown / name);
  if (!entry) return entry;
  if (planted(dir, entry->st)) return refused(planted_text(entry->shown.string()));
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
    if (p.name.empty() || p.name == ".") {
      if (p.game && (!cur.at.game || (p.target && !cur.at.target))) make_game(cur, p.target);
      continue;
    }
    if (p.name == "..") {
      // Up is an entry of the folder in hand as much as any other; where it lies is
      // read going up from it, not from the way here.
      if (auto ok = judge(cur); !ok) return std::unexpected(ok.error());
      UniqueFd fd(::openat(cur.fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!fd.valid()) return failed(errno);
      const Place at{reach_above(fd.get(), cur.at.player), p.game, false, cur.at.player, cur.at.folder, cur.at.link, false};
      auto up = hold(std::move(fd), cur.shown.parent_path(), at);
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
      const bool game = p.game || cur.at.game;
      if (auto in = enter_link(cur, *next, parts, links, game); !in) return std::unexpected(in.error());
      continue;
    }
    if (!S_ISDIR(next->st.st_mode) && !only_marks(parts)) return std::unexpected(not_a_folder(next->shown));
    if (p.game && !next->at.game) make_game(*next);
    cur = std::move(*next);
  }
  return cur;
}

std::expected<Held, WalkError> follow(const Held& dir, const Held& link, int& links) {
  auto cur = copy(dir);
  if (!cur) return cur;
  std::deque<Part> parts;
  if (auto in = enter_link(*cur, link, parts, links, dir.at.game); !in) return std::unexpected(in.error());
  return resolve(std::move(*cur), std::move(parts), links);
}

std::expected<Held, WalkError> open_from_top(const fs::path& path, bool create, bool game,
                                             std::shared_ptr<const FolderPlace> place) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return failed(ec.value());
  auto root = top(::geteuid());
  if (!root) return root;
  root->at.folder = std::move(place);
  std::deque<Part> parts;
  for (const auto& p : absolute.relative_path()) parts.push_back({p.string(), true, false});
  if (game) parts.push_back({".", false, true});
  int links = kMaxLinks;
  std::atomic<std::uint64_t> made{0};
  auto dir = resolve(std::move(*root), std::move(parts), links, create ? &made : nullptr);
  if (!dir) return dir;
  if (!S_ISDIR(dir->st.st_mode)) return std::unexpected(not_a_folder(dir->shown));
  dir->shown = path;
  return dir;
}

fs::path real_path_of(int fd, const fs::path& fallback) {
  char buf[PATH_MAX];
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  const ssize_t n = ::readlink(self.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return fallback;
  return fs::path(std::string(buf, static_cast<std::size_t>(n)));
}

}  // namespace vella::platform
