#include "platform/folder_disk.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace vella::platform {
namespace fs = std::filesystem;
namespace {

// The mount table is a few hundred lines on a busy machine; anything past this is not one.
constexpr std::size_t kMountTableMax = 4u << 20;

std::string read_mount_table() {
  std::string out;
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMountTableMax) {
      out.clear();
      break;
    }
  }
  ::close(fd);
  return out;
}

// A mount point as the table writes it: space, tab, line feed and backslash as \ooo.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the trailing "" of "/mnt/"
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// The mount point `real` lies under: the longest one that holds it; of equal ones the last
// mounted, which hides the others.
fs::path mount_point_of(const fs::path& real) {
  const std::string table = read_mount_table();
  fs::path best;
  std::size_t from = 0;
  while (from < table.size()) {
    std::size_t end = table.find('\n', from);
    if (end == std::string::npos) end = table.size();
    const std::string_view line(table.data() + from, end - from);
    from = end + 1;
    // id parent major:minor root mount-point ...
    std::size_t at = 0;
    for (int field = 0; field < 4 && at != std::string_view::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string_view::npos) ++at;
    }
    if (at == std::string_view::npos) continue;
    const std::size_t stop = line.find(' ', at);
    const fs::path point = unescape(line.substr(at, stop == std::string_view::npos ? line.size() - at : stop - at));
    if (!point.is_absolute() || !within(real, point)) continue;
    if (best.empty() || point.native().size() >= best.native().size()) best = point;
  }
  return best;
}

}  // namespace

std::expected<FolderDisk, std::string> folder_disk(const fs::path& folder) {
  fs::path existing = folder.lexically_normal();
  if (existing.has_relative_path() && !existing.has_filename()) existing = existing.parent_path();
  fs::path rest;
  struct statvfs vs {};
  // Up to the nearest folder there is: the one the missing ones would be made in.
  while (::statvfs(existing.c_str(), &vs) != 0) {
    const int err = errno;
    if ((err != ENOENT && err != ENOTDIR) || !existing.has_relative_path())
      return std::unexpected(fmt::format("{}: {}", existing.string(), os_error_text(err)));
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
  std::error_code ec;
  fs::path real = fs::canonical(existing, ec);
  if (ec) real = existing;
  FolderDisk out;
  out.real_path = rest.empty() ? real : real / rest;
  out.mount_point = mount_point_of(real);
  if (out.mount_point.empty()) out.mount_point = real;
  out.noexec = (vs.f_flag & ST_NOEXEC) != 0;
  return out;
}

}  // namespace vella::platform
