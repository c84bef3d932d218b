#include "platform/private_file.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vella::platform {
namespace {

}  // namespace

std::expected<void, std::string> write_private_file(const std::filesystem::path& tmp,
                                                    const std::filesystem::path& target, std::string_view bytes) {
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  // A left-over file keeps its old mode through O_CREAT: narrow it before writing.
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(os_error_text(errno));
  if (!write_all(fd.get(), bytes)) return std::unexpected(os_error_text(errno));
  if (::fsync(fd.get()) != 0) return std::unexpected(os_error_text(errno));
  if (fd.close_now() != 0) return std::unexpected(os_error_text(errno));
  if (::rename(tmp.c_str(), target.c_str()) != 0) return std::unexpected(os_error_text(errno));
  const auto parent = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace vella::platform
