#include "platform/linux/group_members.hpp"

#include <fmt/format.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace vella::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A lookup asks the user and group databases, which change seldom: kept until either
// file changes, and never longer than this (a directory service has no file to watch).
constexpr auto kKeep = std::chrono::seconds(30);
constexpr std::size_t kMaxBuffer = 1 << 20;
constexpr std::size_t kMaxUsers = 1 << 20;

struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const Stamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

Stamp stamp_of(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

struct Members {
  std::string name;
  std::vector<uid_t> uids;
  bool complete = false;  // false: a member could not be told apart, or the lookup failed
  Clock::time_point when;
  Stamp group_file, passwd_file;
};

// A walk asks for every folder it passes: the two files are looked at no more than once
// in this long, not once a folder.
constexpr auto kRestamp = std::chrono::seconds(1);

std::mutex g_mutex;  // the cache, the files' stamps, and the user database's enumeration state
// Never destroyed: a detached thread (an unpack that outlives its launch) may still look a
// group up while the process exits.
std::map<gid_t, Members>& g_cache = *new std::map<gid_t, Members>;
Clock::time_point g_stamped{};
Stamp g_group_file, g_passwd_file;

// Calls `get(buffer)` with a growing buffer while it answers ERANGE.
template <typename Get>
int with_buffer(std::vector<char>& buf, Get get) {
  for (buf.resize(4096);; buf.resize(buf.size() * 2)) {
    const int rc = get(buf);
    if (rc != ERANGE || buf.size() * 2 > kMaxBuffer) return rc;
  }
}

Members look_up(gid_t gid) {
  Members m;
  m.name = std::to_string(gid);
  std::vector<char> buf;
  group gr{};
  group* found = nullptr;
  if (with_buffer(buf, [&](std::vector<char>& b) { return ::getgrgid_r(gid, &gr, b.data(), b.size(), &found); }) != 0 ||
      found == nullptr)
    return m;  // no such group: nobody can tell who is in it
  m.name = gr.gr_name;
  bool complete = true;
  for (char** member = gr.gr_mem; member != nullptr && *member != nullptr; ++member) {
    std::vector<char> pbuf;
    passwd pw{};
    passwd* user = nullptr;
    const std::string name = *member;
    if (with_buffer(pbuf, [&](std::vector<char>& b) {
          return ::getpwnam_r(name.c_str(), &pw, b.data(), b.size(), &user);
        }) != 0 ||
        user == nullptr) {
      complete = false;  // a name without a user: someone else, for all we know
      continue;
    }
    m.uids.push_back(user->pw_uid);
  }
  // Those whose primary group it is are members without being listed.
  ::setpwent();
  std::size_t seen = 0;
  for (;;) {
    passwd pw{};
    passwd* user = nullptr;
    const int rc = with_buffer(buf, [&](std::vector<char>& b) { return ::getpwent_r(&pw, b.data(), b.size(), &user); });
    if (rc == ENOENT || (rc == 0 && user == nullptr)) break;
    if (rc != 0 || ++seen > kMaxUsers) {
      complete = false;
      break;
    }
    if (user->pw_gid == gid) m.uids.push_back(user->pw_uid);
  }
  ::endpwent();
  m.complete = complete;
  return m;
}

}  // namespace

GroupOthers group_others(gid_t gid) {
  std::lock_guard lk(g_mutex);
  const auto now = Clock::now();
  if (g_stamped == Clock::time_point{} || now - g_stamped >= kRestamp) {
    g_group_file = stamp_of("/etc/group");
    g_passwd_file = stamp_of("/etc/passwd");
    g_stamped = now;
  }
  const Stamp& group_file = g_group_file;
  const Stamp& passwd_file = g_passwd_file;
  auto it = g_cache.find(gid);
  if (it == g_cache.end() || now - it->second.when > kKeep || !(it->second.group_file == group_file) ||
      !(it->second.passwd_file == passwd_file)) {
    Members m = look_up(gid);
    m.when = now;
    m.group_file = group_file;
    m.passwd_file = passwd_file;
    it = g_cache.insert_or_assign(gid, std::move(m)).first;
  }
  const Members& m = it->second;
  GroupOthers out;
  out.name = m.name;
  out.others = !m.complete;
  // Root may do anything anyway: it adds no one.
  const uid_t me = ::geteuid();
  for (const uid_t uid : m.uids)
    if (uid != me && uid != 0) out.others = true;
  return out;
}

std::string user_name(uid_t uid) {
  std::vector<char> buf;
  passwd pw{};
  passwd* found = nullptr;
  if (with_buffer(buf, [&](std::vector<char>& b) { return ::getpwuid_r(uid, &pw, b.data(), b.size(), &found); }) != 0 ||
      found == nullptr)
    return std::to_string(uid);
  return found->pw_name;
}

}  // namespace vella::platform
