#include "platform/tree_files.hpp"
#include "platform/linux/unique_fd.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace vella::platform {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::system_category()}; }

// Reads up to `size` bytes, fewer only at the end of the file.
ssize_t read_full(int fd, char* buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buf + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

std::expected<bool, std::error_code> same_contents(const fs::path& a, const fs::path& b) {
  // Never held by a FIFO put at either name; the kinds are checked before any read.
  UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fa.get() < 0) return std::unexpected(last_error());
  UniqueFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fb.get() < 0) return std::unexpected(last_error());
  struct stat sa {}, sb {};
  if (::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0) return std::unexpected(last_error());
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  std::array<char, 64 * 1024> ba{}, bb{};
  for (;;) {
    const ssize_t na = read_full(fa.get(), ba.data(), ba.size());
    const ssize_t nb = read_full(fb.get(), bb.data(), bb.size());
    if (na < 0 || nb < 0) return std::unexpected(last_error());
    if (na != nb || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) return false;
    if (na == 0) return true;
  }
}

}  // namespace vella::platform
