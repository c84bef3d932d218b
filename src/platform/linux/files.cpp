/*
 * Wraps Linux file calls in results that carry an error's text: removing a file, a read-only
 * handle that admits only regular files, an estimate of how many more files may be opened, and a
 * process-wide rename-failure setting. A ReadFile owns one descriptor, and a move leaves -1
 * behind, so only the last owner closes it.
 */
#include "platform/files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vella::platform {
namespace fs = std::filesystem;
namespace {

std::atomic<int> g_rename_failure{0};

auto fail(int err) { return std::unexpected(os_error_text(err)); }

}  // namespace

std::expected<void, std::string> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(errno);
  return {};
}

std::expected<ReadFile, std::string> ReadFile::open(const fs::path& path) {
  // O_NONBLOCK: a FIFO swapped in after a kind check must not hold the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved first, because close may overwrite it.
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // A directory reports EISDIR; any other kind that is not a regular file, such as a FIFO or a
    // device, reports EINVAL.
    return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  return adopt(fd, static_cast<std::uint64_t>(st.st_size));
}

ReadFile::ReadFile(ReadFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), size_(o.size_), advised_(o.advised_) {}

ReadFile& ReadFile::operator=(ReadFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    size_ = o.size_;
    advised_ = o.advised_;
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::string> ReadFile::read(char* buf, std::size_t n) {
  // The sequential-read hint is given only on the first read; an offset and length of 0 cover the
  // whole file.
  if (!std::exchange(advised_, true)) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  for (;;) {
    const ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    // A read cut short by a signal is retried; a return of 0 means end of file.
    if (errno != EINTR) return fail(errno);
  }
}

std::size_t open_file_budget() {
  constexpr std::size_t kMost = 4096, kLeast = 8;
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return kMost;
  std::size_t open_now = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++open_now;
  const std::size_t room = lim.rlim_cur > open_now ? static_cast<std::size_t>(lim.rlim_cur) - open_now : 0;
  // Half the free descriptor room, kept between 8 and 4096: a limit of 1024 with 24 open gives
  // 1000 / 2 = 500.
  return std::clamp<std::size_t>(room / 2, kLeast, kMost);
}

void inject_rename_failure(int err) { g_rename_failure.store(err); }
int injected_rename_failure() { return g_rename_failure.load(); }

}  // namespace vella::platform
