#include "platform/file_replace.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace vella::platform {
namespace {

std::string temp_name(const std::filesystem::path& target) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{}.{:016x}.tmp", target.string(), rng());
}

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Look before opening: opening a FIFO or a device can block or act on the device.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegularText));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::unexpected(std::string(kTooLargeText));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  // The entry may have been swapped between the look and the open.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegularText));
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), max_bytes)));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    // A file still growing is cut off at the ceiling.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return std::unexpected(std::string(kTooLargeText));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Where a write to `path` lands: the last target of a chain of symbolic links
// (also a dangling one), else `path` itself.
std::filesystem::path write_target(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(target, ec) || ec) break;
    const auto next = std::filesystem::read_symlink(target, ec);
    if (ec) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& link_path, std::string_view bytes) {
  const std::filesystem::path path = write_target(link_path);
  std::optional<mode_t> old_mode;
  {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
      if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegularText));
      old_mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
      return std::unexpected(os_error_text(errno));
    }
  }
  // A rename would replace a read-only file: ask the target itself first, without
  // touching its content.
  if (old_mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    ::close(fd);
  }

  const std::string tmp = temp_name(path);
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return std::unexpected(os_error_text(err));
  };
  if (old_mode && ::fchmod(fd.get(), *old_mode) != 0) return fail(errno);
  if (!write_all(fd.get(), bytes)) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.close_now() != 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  // Make the rename itself durable.
  const auto parent = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace vella::platform
