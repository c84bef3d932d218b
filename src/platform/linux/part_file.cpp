#include "platform/part_file.hpp"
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

constexpr std::size_t kBufferBytes = 256 * 1024;

}  // namespace

std::filesystem::path PartFile::part_path(const std::filesystem::path& target) {
  std::filesystem::path p = target;
  p += ".part";
  return p;
}

std::expected<PartFile, std::string> PartFile::create(const std::filesystem::path& target) {
  // O_NOFOLLOW: a link left where the part file goes must not redirect the write.
  const int fd = ::open(part_path(target).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  try {
    return PartFile(fd, target);
  } catch (...) {
    ::close(fd);
    ::unlink(part_path(target).c_str());
    throw;
  }
}

PartFile::PartFile(int fd, std::filesystem::path target)
    : fd_(fd), target_(std::move(target)), buffer_(kBufferBytes) {}

PartFile::PartFile(PartFile&& other) noexcept
    : fd_(other.fd_), target_(std::move(other.target_)), buffer_(std::move(other.buffer_)), used_(other.used_) {
  other.fd_ = -1;
}

PartFile::~PartFile() { discard(); }

std::expected<void, std::string> PartFile::flush_buffer() {
  if (used_ == 0) return {};
  const bool ok = write_all(fd_, std::string_view(buffer_.data(), used_));
  used_ = 0;
  if (!ok) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<void, std::string> PartFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(os_error_text(EBADF));
  if (used_ + bytes.size() > buffer_.size()) {
    if (auto r = flush_buffer(); !r) return r;
    if (bytes.size() >= buffer_.size()) {
      if (!write_all(fd_, bytes)) return std::unexpected(os_error_text(errno));
      return {};
    }
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

std::expected<void, std::string> PartFile::commit() {
  if (fd_ < 0) return std::unexpected(os_error_text(EBADF));
  if (auto r = flush_buffer(); !r) return r;
  // On disk before the name moves, so a power cut leaves the old file or the new one.
  if (::fdatasync(fd_) != 0) return std::unexpected(os_error_text(errno));
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(part_path(target_).c_str());
    return std::unexpected(os_error_text(err));
  }
  if (::rename(part_path(target_).c_str(), target_.c_str()) != 0) {
    const int err = errno;
    ::unlink(part_path(target_).c_str());
    return std::unexpected(os_error_text(err));
  }
  return {};
}

void PartFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(part_path(target_).c_str());
}

}  // namespace vella::platform
