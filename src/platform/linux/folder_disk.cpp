#include "platform/folder_disk.hpp"
#include "platform/disk_modes.hpp"
#include "platform/linux/trusted_walk.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/statvfs.h>

#include <cerrno>

namespace vella::platform {
namespace fs = std::filesystem;

std::expected<FolderDisk, std::string> folder_disk(const fs::path& folder) {
  fs::path existing = folder.lexically_normal();
  if (existing.has_relative_path() && !existing.has_filename()) existing = existing.parent_path();
  fs::path rest;
  // Up to the nearest folder there is: the one the missing ones would be made in. What
  // is said of it is read from the one descriptor.
  UniqueFd fd;
  while (!(fd = UniqueFd(::open(existing.c_str(), O_PATH | O_CLOEXEC))).valid()) {
    const int err = errno;
    if ((err != ENOENT && err != ENOTDIR) || !existing.has_relative_path())
      return std::unexpected(fmt::format("{}: {}", existing.string(), os_error_text(err)));
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
  struct statvfs vs {};
  if (::fstatvfs(fd.get(), &vs) != 0) return std::unexpected(fmt::format("{}: {}", existing.string(), os_error_text(errno)));
  const fs::path real = real_path_of(fd.get(), existing);
  FolderDisk out;
  out.real_path = rest.empty() ? real : real / rest;
  const std::optional<MountLine> mount = mount_of(fd.get());
  out.mount_point = mount ? fs::path(mount->point) : real;
  out.noexec = (vs.f_flag & ST_NOEXEC) != 0;
  return out;
}

}  // namespace vella::platform
