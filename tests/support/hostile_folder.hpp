#pragma once
// Hostile shapes put inside a folder the launcher owns, and a record of a folder outside
// it that proves nothing there changed: bytes, mode and modification time of every entry.
// Another local user, and groups with and without one, for the shapes they make; a player
// who is not root, run in a child of its own.

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_text.hpp"
#include "support/temp_dir.hpp"

namespace vella::test {

struct EntryState {
  std::string bytes;  // a link's target, a file's content
  mode_t mode = 0;
  long mtime_ns = 0;
  bool operator==(const EntryState&) const = default;
};

inline std::map<std::string, EntryState> snapshot_tree(const std::filesystem::path& dir) {
  std::map<std::string, EntryState> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    EntryState s;
    s.mode = st.st_mode;
    s.mtime_ns = st.st_mtim.tv_sec * 1'000'000'000L + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      s.bytes = ss.str();
    } else if (S_ISLNK(st.st_mode)) {
      s.bytes = std::filesystem::read_symlink(it->path(), ec).string();
    }
    out[std::filesystem::relative(it->path(), dir).string()] = std::move(s);
  }
  return out;
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void make_fifo(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  ::mkfifo(p.c_str(), 0644);
}

// An outside folder with a few files of odd modes and old times, to be snapshotted.
inline void fill_outside(const std::filesystem::path& dir) {
  write_text(dir / "reg.jar", "player's own jar");
  write_text(dir / "opt.jar", "player's optional jar");
  write_text(dir / "file", "outside file");
  write_text(dir / "x.part", "player's part file");
  ::chmod((dir / "file").c_str(), 0600);
  ::chmod((dir / "reg.jar").c_str(), 0640);
  const struct timespec times[2] = {{1000000000, 5}, {1000000000, 5}};
  for (const char* n : {"reg.jar", "opt.jar", "file", "x.part"})
    ::utimensat(AT_FDCWD, (dir / n).c_str(), times, 0);
}

// Another local user: "nobody", whom a test run as root can make the owner of an entry.
inline std::optional<uid_t> other_user() {
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr || pw->pw_uid == ::geteuid() || ::geteuid() != 0) return std::nullopt;
  return pw->pw_uid;
}

// A group another user belongs to: nobody's own primary group.
inline std::optional<gid_t> shared_group() {
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) return std::nullopt;
  return pw->pw_gid;
}

// The player's own group, when no one else is in it (Debian's private group): listed
// with no one but the player, and no one else's primary group.
inline std::optional<gid_t> private_group() {
  const gid_t gid = ::getegid();
  const passwd* me = ::getpwuid(::geteuid());
  const group* gr = ::getgrgid(gid);
  if (me == nullptr || gr == nullptr) return std::nullopt;
  const std::string my_name = me->pw_name;
  for (char** m = gr->gr_mem; *m != nullptr; ++m)
    if (my_name != *m) return std::nullopt;
  std::optional<gid_t> out = gid;
  ::setpwent();
  while (const passwd* pw = ::getpwent())
    if (pw->pw_gid == gid && pw->pw_uid != ::geteuid()) out.reset();
  ::endpwent();
  return out;
}

// Owner and group of the entry itself (a link is not followed); -1 keeps one as it is.
inline bool give_to(const std::filesystem::path& p, uid_t uid, gid_t gid = static_cast<gid_t>(-1)) {
  return ::lchown(p.c_str(), uid, gid) == 0;
}

// An install root reached through a folder "way", with a pack folder holding the client
// jar; beside them the player's private files ("victim") and a place for a shared folder.
struct PackScene {
  PackScene() {
    write_text(pack / "client.jar", "jar");
    write_text(victim / "doc.txt", "letter");
    write_text(victim / "sub" / "deep.txt", "diary");
    write_text(victim / "keys" / "id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----");
    write_text(victim / "thesis.odt", "thesis");
  }
  TempDir tmp;
  const std::filesystem::path way = tmp.path() / "way";
  const std::filesystem::path install = way / "install";
  const std::filesystem::path pack = install / "techno";
  const std::filesystem::path victim = tmp.path() / "victim";
  const std::filesystem::path shared = tmp.path() / "shared";
};

// One named entry of an access ACL: a user's or a group's, with its r/w/x bits (4, 2, 1).
struct AclGrant {
  bool group = false;
  unsigned id = 0;
  unsigned perms = 0;
};

// An ACL in the kernel's own little-endian layout, as setfacl would write it: the owner's,
// the owning group's and the world's permissions from `mode`, the named entries (users
// first, each kind by id, as the kernel wants them) and the mask `mask`.
inline std::string acl_blob(mode_t mode, std::vector<AclGrant> grants, unsigned mask) {
  std::string blob;
  const auto put = [&blob](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) blob.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const auto entry = [&put](unsigned tag, unsigned perms, std::uint32_t id) {
    put(tag, 2);
    put(perms, 2);
    put(id, 4);
  };
  constexpr std::uint32_t kNoId = 0xffffffffu;
  std::sort(grants.begin(), grants.end(), [](const AclGrant& a, const AclGrant& b) {
    return a.group != b.group ? !a.group : a.id < b.id;
  });
  put(2, 4);
  entry(0x01, (mode >> 6) & 7, kNoId);
  for (const auto& g : grants)
    if (!g.group) entry(0x02, g.perms, g.id);
  entry(0x04, (mode >> 3) & 7, kNoId);
  for (const auto& g : grants)
    if (g.group) entry(0x08, g.perms, g.id);
  entry(0x10, mask, kNoId);
  entry(0x20, mode & 7, kNoId);
  return blob;
}

// Gives `p` an access ACL: the named entries and the mask `mask`, the rest from its mode,
// whose group bits then show the mask.
inline bool set_access_acl(const std::filesystem::path& p, std::vector<AclGrant> grants, unsigned mask = 7) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  const std::string blob = acl_blob(st.st_mode, std::move(grants), mask);
  return ::setxattr(p.c_str(), "system.posix_acl_access", blob.data(), blob.size(), 0) == 0;
}

// Gives the folder `p` a default ACL, which what is made in it from then on inherits (as
// `setfacl -d -m`): the named entries with a mask of rwx, the rest from its mode.
inline bool set_default_acl(const std::filesystem::path& p, std::vector<AclGrant> grants) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  const std::string blob = acl_blob(st.st_mode, std::move(grants), 7);
  return ::setxattr(p.c_str(), "system.posix_acl_default", blob.data(), blob.size(), 0) == 0;
}

// A user and group with no name on this machine, for a player who is not root: what a
// test run as root gives it, and runs as it (text_as_user).
inline std::optional<uid_t> nameless_user() {
  if (::geteuid() != 0) return std::nullopt;
  for (uid_t id = 40000; id < 40100; ++id)
    if (::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr) return id;
  return std::nullopt;
}

// Gives `p` and everything in it to the user `uid` and its group of the same number.
inline bool give_tree_to(const std::filesystem::path& p, uid_t uid) {
  bool ok = ::lchown(p.c_str(), uid, uid) == 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(p, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    ok = ::lchown(it->path().c_str(), uid, uid) == 0 && ok;
  return ok && !ec;
}

// Sets or clears the immutable flag of a folder (ext4 and the like): not even root may
// make anything in it then. False where the file system has none.
inline bool set_immutable(const std::filesystem::path& p, bool on) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

// ThreadSanitizer stops a child forked from a process that already runs threads (a test's
// loopback servers) as soon as the child starts one: a whole step played as another user
// (a download, a sync's hashing, a launch) runs in the other builds only.
inline constexpr bool kForkedChildMayStartThreads =
#if defined(__SANITIZE_THREAD__)
    false;
#else
    true;
#endif

// Runs `work` in a forked child that is the user `uid` (its group of the same number, no
// others) and answers its text: a player who is not root, with no capability to pass a
// mode by.
inline std::string text_as_user(uid_t uid, const std::function<std::string()>& work) {
  return text_from_child(
      [uid] {
        return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0 &&
               ::prctl(PR_SET_DUMPABLE, 1) == 0;
      },
      work);
}

}  // namespace vella::test
