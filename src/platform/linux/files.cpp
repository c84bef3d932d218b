#include "platform/files.hpp"
#include "platform/linux/file_kind.hpp"
#include "platform/linux/link_follow.hpp"
#include "platform/linux/unique_fd.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vella::platform {
namespace fs = std::filesystem;
namespace {

std::atomic<int> g_rename_failure{0};

auto fail(int err) { return std::unexpected(os_error_text(err)); }

FileKind kind_of_dirent(unsigned char type) {
  switch (type) {
    case DT_REG: return FileKind::regular;
    case DT_DIR: return FileKind::directory;
    case DT_LNK: return FileKind::symlink;
    default: return FileKind::other;
  }
}

}  // namespace

std::expected<FileInfo, std::string> file_info(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(errno);
  return info_of(st);
}

std::expected<FileInfo, std::string> link_target_info(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errno);
  return info_of(st);
}

std::expected<FileInfo, std::string> followed_link_info(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat dir_st {};
  if (!dir.valid() || ::fstat(dir.get(), &dir_st) != 0) return fail(errno);
  int budget = kMaxLinks;
  struct stat st {};
  auto target = follow_link_chain(dir.get(), dir_st, path.filename().string(), folder, budget, st);
  if (!target) return std::unexpected(target.error());
  return info_of(st);
}

bool planted_entry(const FileInfo& folder, const FileInfo& entry) {
  return planted(folder.mode, folder.owner, entry.owner);
}

bool is_regular_file(const fs::path& path) {
  auto i = link_target_info(path);
  return i && i->kind == FileKind::regular;
}

bool is_directory(const fs::path& path) {
  auto i = link_target_info(path);
  return i && i->kind == FileKind::directory;
}

bool metadata_readable(const fs::path& path) { return link_target_info(path).has_value(); }

std::expected<fs::path, std::string> real_path(const fs::path& path) {
  char* p = ::realpath(path.c_str(), nullptr);
  if (p == nullptr) return fail(errno);
  fs::path out(p);
  std::free(p);
  return out;
}

std::expected<std::vector<DirEntry>, std::string> list_dir(const fs::path& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return fail(errno);
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    FileKind kind = kind_of_dirent(e->d_type);
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      kind = kind_of(st.st_mode);
    }
    out.push_back(DirEntry{std::string(name), kind});
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return fail(err);
  return out;
}

std::expected<void, std::string> create_directories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return {};
}

std::expected<void, std::string> rename_replace(const fs::path& from, const fs::path& to) {
  if (const int injected = g_rename_failure.load()) return fail(injected);
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno);
  return {};
}

std::expected<void, std::string> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(errno);
  return {};
}

std::expected<void, std::string> remove_empty_dir(const fs::path& path) {
  if (::rmdir(path.c_str()) != 0) return fail(errno);
  return {};
}

std::expected<ReadFile, std::string> ReadFile::open(const fs::path& path) {
  // O_NONBLOCK: a FIFO swapped in after a kind check must not hold the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return ReadFile(fd, static_cast<std::uint64_t>(st.st_size));
}

ReadFile::ReadFile(ReadFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::string> ReadFile::read(char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(errno);
  }
}

void inject_rename_failure(int err) { g_rename_failure.store(err); }
int injected_rename_failure() { return g_rename_failure.load(); }

}  // namespace vella::platform
