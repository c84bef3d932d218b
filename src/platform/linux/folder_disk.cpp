#include "platform/folder_disk.hpp"
#include "platform/disk_modes.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <sys/statvfs.h>

#include <cerrno>

namespace vella::platform {
namespace fs = std::filesystem;
namespace {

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
  fs::path best;
  for (const MountLine& m : mount_table()) {
    const fs::path point = m.point;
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
