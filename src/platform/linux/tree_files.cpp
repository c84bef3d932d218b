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

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const std::error_code ec = last_error();
  if (ec.value() != EINVAL && ec.value() != ENOSYS) return ec;
  // File systems without RENAME_NOREPLACE: a hard link refuses an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  if (::unlink(from.c_str()) != 0) {
    const std::error_code unlink_ec = last_error();
    ::unlink(to.c_str());
    return unlink_ec;
  }
  return {};
}

std::error_code copy_to_new_file(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) return last_error();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (out.get() < 0) return last_error();
  std::array<char, 256 * 1024> buf{};
  std::error_code ec;
  for (;;) {
    const ssize_t n = read_full(in.get(), buf.data(), buf.size());
    if (n < 0) {
      ec = last_error();
      break;
    }
    if (n == 0) break;
    if (!write_all(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
      ec = last_error();
      break;
    }
  }
  if (ec) ::unlink(to.c_str());
  return ec;
}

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

std::error_code flush_file_system(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  if (fd.get() < 0) return last_error();
  if (::syncfs(fd.get()) != 0) return last_error();
  return {};
}

}  // namespace vella::platform
