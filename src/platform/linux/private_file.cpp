#include "platform/private_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vella::platform {
namespace {

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

}  // namespace

std::expected<void, std::string> write_private_file(const std::filesystem::path& tmp,
                                                    const std::filesystem::path& target, std::string_view bytes) {
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.fd < 0) return std::unexpected(os_error(errno));
  // A left-over file keeps its old mode through O_CREAT: narrow it before writing.
  if (::fchmod(fd.fd, 0600) != 0) return std::unexpected(os_error(errno));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.fd) != 0) return std::unexpected(os_error(errno));
  const int rc = ::close(fd.fd);
  fd.fd = -1;
  if (rc != 0) return std::unexpected(os_error(errno));
  if (::rename(tmp.c_str(), target.c_str()) != 0) return std::unexpected(os_error(errno));
  const auto parent = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
  return {};
}

std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.fd < 0) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::unexpected(std::string("file too large"));
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) return std::unexpected(std::string("file too large"));
  }
  return out;
}

}  // namespace vella::platform
