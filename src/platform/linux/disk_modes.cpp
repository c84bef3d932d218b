#include "platform/disk_modes.hpp"

#include "platform/linux/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>

namespace vella::platform {
namespace {

// The mount table of a busy machine is a few hundred kilobytes at most; a program's
// command line is small.
constexpr std::size_t kMaxMountTable = 8u << 20;
constexpr std::size_t kMaxCommandLine = 64u << 10;
constexpr int kMaxProcesses = 1 << 16;

std::string read_bounded(const char* path, std::size_t max) {
  UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return {};
  std::string out;
  std::array<char, 16384> buf{};
  while (out.size() < max) {
    const ssize_t n = ::read(fd.get(), buf.data(), std::min(buf.size(), max - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  return out;
}

// The kernel writes space, tab, newline and backslash in a mount table's paths as \ooo.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
      out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t at = s.find(by);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return out;
}

bool has_option(std::string_view options, std::string_view name) {
  return std::ranges::any_of(split(options, ','), [&](std::string_view o) { return o == name; });
}

std::string last_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool ntfs_program(std::string_view p) {
  return p == "ntfs-3g" || p == "lowntfs-3g" || p == "mount.ntfs-3g" || p == "mount.ntfs" ||
         p == "mount.lowntfs-3g";
}

// The FUSE program serving `mount`, found among the running processes by a path in its
// command line (the mount point or the source); none when it cannot be seen.
std::optional<FuseServer> fuse_server_of(const MountLine& mount) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::optional<FuseServer> found;
  int seen = 0;
  while (dirent* e = ::readdir(proc)) {
    if (++seen > kMaxProcesses) break;
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string cmdline =
        read_bounded((std::string("/proc/") + e->d_name + "/cmdline").c_str(), kMaxCommandLine);
    if (cmdline.empty()) continue;
    std::vector<std::string_view> argv = split(cmdline, '\0');
    if (!argv.empty() && argv.back().empty()) argv.pop_back();
    if (argv.empty()) continue;
    const bool names_it = std::ranges::any_of(argv.begin() + 1, argv.end(), [&](std::string_view a) {
      if (a.empty()) return false;
      if (a == mount.point || a == mount.source) return true;
      // A relative path given at the mount: its end matches.
      std::string rel(a);
      while (rel.size() > 1 && rel.back() == '/') rel.pop_back();
      return rel.front() != '/' && (mount.point.ends_with("/" + rel) || mount.source.ends_with("/" + rel));
    });
    if (!names_it) continue;
    FuseServer s{last_part(argv.front()), {}};
    for (std::size_t i = 1; i < argv.size(); ++i) {
      std::string_view o;
      if (argv[i] == "-o" && i + 1 < argv.size()) o = argv[++i];
      else if (argv[i].starts_with("-o")) o = argv[i].substr(2);
      else continue;
      if (!s.options.empty()) s.options += ',';
      s.options += o;
    }
    found = std::move(s);
    break;
  }
  ::closedir(proc);
  return found;
}

}  // namespace

std::optional<MountLine> parse_mount_line(std::string_view line) {
  const auto fields = split(line, ' ');
  const auto dash = std::ranges::find(fields, std::string_view("-"));
  if (fields.size() < 7 || dash == fields.end() || fields.end() - dash < 4 || dash - fields.begin() < 6)
    return std::nullopt;
  MountLine m;
  if (std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), m.id).ec != std::errc()) return std::nullopt;
  m.device = std::string(fields[2]);
  m.point = unescape(fields[4]);
  m.type = std::string(dash[1]);
  m.source = unescape(dash[2]);
  m.super_options = std::string(dash[3]);
  return m;
}

std::vector<MountLine> mount_table() {
  std::vector<MountLine> out;
  // Held by name: the lines are views into it.
  const std::string table = read_bounded("/proc/self/mountinfo", kMaxMountTable);
  for (std::string_view line : split(table, '\n'))
    if (auto m = parse_mount_line(line)) out.push_back(std::move(*m));
  return out;
}

bool keeps_no_modes(const MountLine& m, const std::optional<FuseServer>& server) {
  const std::string_view type = m.type;
  if (type == "vfat" || type == "msdos" || type == "exfat" || type == "ntfs") return true;
  if (type == "ntfs3") return !has_option(m.super_options, "acl");
  if (type == "cifs" || type == "smb3") {
    // Modes are kept only with the Unix extensions, or mapped to the share's ACLs.
    for (std::string_view keeps : {"unix", "posix", "cifsacl", "modefromsid"})
      if (has_option(m.super_options, keeps)) return false;
    return true;
  }
  const bool fuse = type == "fuse" || type == "fuseblk" || type.starts_with("fuse.") || type.starts_with("fuseblk.");
  if (!fuse) return false;
  const std::string_view sub = type.find('.') == std::string_view::npos ? "" : type.substr(type.find('.') + 1);
  const std::string program = server ? server->program : std::string(sub);
  // ntfs-3g keeps modes (and ACLs) only when asked to.
  if (ntfs_program(program) || sub == "ntfs-3g" || sub == "ntfs")
    return !(server && (has_option(server->options, "permissions") || has_option(server->options, "acl")));
  if (program.find("exfat") != std::string::npos || program.find("fat") != std::string::npos) return true;
  // A disk through FUSE whose program cannot be seen is, in practice, NTFS or exFAT.
  return type == "fuseblk" && !server;
}

std::optional<MountLine> mount_of(int fd) {
  struct statx sx {};
  const bool by_id = ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID) != 0;
  struct stat st {};
  if (!by_id && ::fstat(fd, &st) != 0) return std::nullopt;
  const std::string device = by_id ? std::string()
                                   : std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  std::optional<MountLine> mount;
  for (MountLine& m : mount_table()) {
    // By device, the last mount of it is the one on top.
    if (by_id ? m.id == sx.stx_mnt_id : m.device == device) mount = std::move(m);
    if (by_id && mount) break;
  }
  return mount;
}

std::string modeless_disk_of(int fd) {
  const std::optional<MountLine> mount = mount_of(fd);
  if (!mount) return {};
  const bool fuse = mount->type.starts_with("fuse");
  if (!keeps_no_modes(*mount, fuse ? fuse_server_of(*mount) : std::nullopt)) return {};
  return mount->point;
}

}  // namespace vella::platform
