#include "platform/self_update.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/own_names.hpp"

#include "core/text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <vector>

extern char** environ;

namespace vella::platform {
namespace fs = std::filesystem;
namespace {

// Nothing larger is taken for a launcher image.
constexpr std::size_t kMaxImageBytes = std::size_t{1} << 30;

// Tries of the swap script, about a second apart, before it gives up.
constexpr int kScriptTries = 30;

// Executable bits and the bytes on disk before the file takes the executable's name.
bool prepare_new_build(const fs::path& fresh) {
  const int fd = ::open(fresh.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Test builds stop themselves at a named step of the swap, so a test can kill them
// there; release builds have no such point.
void pause_point([[maybe_unused]] const char* step) {
#ifdef VELLA_UPDATE_TEST_HOOKS
  const char* want = std::getenv("VELLA_TEST_SWAP_PAUSE");
  if (want != nullptr && std::strcmp(want, step) == 0) ::raise(SIGSTOP);
#endif
}

bool exchange_allowed() {
#ifdef VELLA_UPDATE_TEST_HOOKS
  if (std::getenv("VELLA_TEST_SWAP_NO_EXCHANGE") != nullptr) return false;
#endif
  return true;
}

int script_tries() {
#ifdef VELLA_UPDATE_TEST_HOOKS
  // Lets a test see the script give up without waiting out every try.
  if (const char* n = std::getenv("VELLA_TEST_SWAP_SCRIPT_TRIES"); n != nullptr && std::atoi(n) > 0)
    return std::atoi(n);
#endif
  return kScriptTries;
}

void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A program of its own session with no terminal, no inherited descriptors and the
// default signal dispositions; whether it started is not looked at.
void start_detached(const std::vector<std::string>& argv_text) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> storage = argv_text;
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ::posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
}

// Waits a second for the old process to end, moves the new build into place (a
// bounded number of tries), starts it and removes itself. The paths come as
// arguments, never as part of the text.
std::string swap_script_text() {
  return fmt::format(
      "#!/bin/sh\n"
      "# Finishes a launcher update: $1 is the new build, $2 the launcher's path.\n"
      "sleep 1\n"
      "tries=0\n"
      "until mv -f -- \"$1\" \"$2\"; do\n"
      "  tries=$((tries + 1))\n"
      "  if [ \"$tries\" -ge {} ]; then rm -f -- \"$0\"; exit 1; fi\n"
      "  sleep 1\n"
      "done\n"
      "chmod 755 -- \"$2\"\n"
      "\"$2\" </dev/null >/dev/null 2>&1 &\n"
      "rm -f -- \"$0\"\n",
      script_tries());
}

}  // namespace

std::expected<fs::path, std::string> running_executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec));
  // A running image whose file was replaced or removed reads as "path (deleted)".
  std::string text = p.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) p = text.substr(0, text.size() - kDeleted.size());
  return p;
}

std::expected<void, std::string> read_running_image(const std::function<void(std::string_view)>& piece) {
  UniqueFd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(os_error_text(EINVAL));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImageBytes) return std::unexpected(os_error_text(EFBIG));
  std::vector<char> buf(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > kMaxImageBytes) return std::unexpected(os_error_text(EFBIG));
    piece(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  return {};
}

std::optional<fs::path> owner_only_folder(const fs::path& exe) {
  const fs::path folder = exe.parent_path();
  struct stat file {}, dir {};
  // What cannot be looked at is left to the download, which names its own failure.
  if (::stat(exe.c_str(), &file) != 0 || ::stat(folder.c_str(), &dir) != 0) return std::nullopt;
  const uid_t me = ::geteuid();
  if (file.st_uid != me || dir.st_uid != me) return folder;
  // The swap writes a file beside the launcher and renames in that folder.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return folder;
  return std::nullopt;
}

int current_process_id() { return static_cast<int>(::getpid()); }

std::expected<DownloadFile, std::string> DownloadFile::create(const fs::path& path) {
  // Whatever holds the name (a link planted there, a FIFO, a crashed run's file) goes
  // as a name; the file is then made new, never through a link, never blocking.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error_text(errno));
  // Made under a hidden name and held before it takes its real one, so no sweep ever
  // finds the download under its name unheld.
  static std::atomic<unsigned> serial{0};
  const fs::path hidden = path.parent_path() / fmt::format("{}{}-{}.tmp", kOwnPrefix, ::getpid(), serial++);
  ::unlink(hidden.c_str());  // a killed run's file of that name
  UniqueFd fd(::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  const auto fail = [&](int err) {
    ::unlink(hidden.c_str());
    return std::unexpected(os_error_text(err ? err : EINVAL));
  };
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(errno);
  // The hold is a lock on the file: it ends with the process, however it ends. It is
  // taken through a reading descriptor of the same file, since a file still open for
  // writing could not be started once it is the launcher.
  UniqueFd hold(::open(fmt::format("/proc/self/fd/{}", fd.get()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!hold.valid()) return fail(errno);
  if (::flock(hold.get(), LOCK_EX | LOCK_NB) != 0) return fail(errno);
  int r = ::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
    r = ::link(hidden.c_str(), path.c_str());
    if (r == 0) ::unlink(hidden.c_str());
  }
  if (r != 0) return fail(errno);
  return DownloadFile(fd.release(), hold.release());
}

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), hold_(std::exchange(other.hold_, -1)) {}

DownloadFile& DownloadFile::operator=(DownloadFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    if (hold_ >= 0) ::close(hold_);
    fd_ = std::exchange(other.fd_, -1);
    hold_ = std::exchange(other.hold_, -1);
  }
  return *this;
}

DownloadFile::~DownloadFile() {
  if (fd_ >= 0) ::close(fd_);
  if (hold_ >= 0) ::close(hold_);
}

std::expected<void, std::string> DownloadFile::write(std::string_view bytes) {
  if (fd_ < 0 || !write_all(fd_, bytes)) return std::unexpected(os_error_text(fd_ < 0 ? EBADF : errno));
  return {};
}

std::expected<void, std::string> DownloadFile::flush_and_close() {
  if (fd_ < 0) return std::unexpected(os_error_text(EBADF));
  const int fd = std::exchange(fd_, -1);
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(os_error_text(err));
  }
  if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

LeftoverRemoval remove_unheld_leftover(const fs::path& path) {
  const auto unlink_name = [&] {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? LeftoverRemoval::Removed : LeftoverRemoval::Failed;
  };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) return LeftoverRemoval::Removed;
    // A link goes as a link; a file we may not even read is no download of ours.
    if (errno == ELOOP || errno == EACCES) return unlink_name();
    return LeftoverRemoval::Failed;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return LeftoverRemoval::Failed;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? LeftoverRemoval::Held : LeftoverRemoval::Failed;
  // The name must still be the file just found unheld.
  struct stat now {};
  if (::lstat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
    return LeftoverRemoval::Failed;
  return unlink_name();
}

fs::path replaced_executable_path(const fs::path& exe, int pid) {
  return exe.parent_path() / fmt::format("{}.{}.old", core::to_valid_utf8(exe.filename().string()), pid);
}

fs::path swap_script_path(const fs::path& exe, int pid) { return exe.parent_path() / fmt::format("update_{}.sh", pid); }

std::expected<SwapRoute, std::string> swap_in_update(const fs::path& exe, const fs::path& fresh, int pid) {
  const fs::path old = replaced_executable_path(exe, pid);
  ::unlink(old.c_str());  // an earlier file of that name; a folder there stays

  // The launcher's name is never empty: the two files trade places in one step, or
  // the old build gets its ".old" name as a second link before the new one is renamed
  // over the launcher's name.
  bool swapped = false;
  if (prepare_new_build(fresh)) {
    pause_point("prepared");
    if (exchange_allowed() &&
        ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, exe.c_str(), RENAME_EXCHANGE) == 0) {
      pause_point("exchanged");
      // The old build now lies at the temporary name.
      if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, old.c_str(), RENAME_NOREPLACE) != 0) ::unlink(fresh.c_str());
      swapped = true;
    } else if (::link(exe.c_str(), old.c_str()) == 0) {
      pause_point("linked");
      if (::rename(fresh.c_str(), exe.c_str()) == 0)
        swapped = true;
      else
        ::unlink(old.c_str());
    }
  }
  if (swapped) {
    pause_point("swapped");
    sync_folder(exe.parent_path());
    start_detached({exe.string()});
    return SwapRoute::Replaced;
  }

  const fs::path script = swap_script_path(exe, pid);
  const auto script_failed = [&script](int err) {
    return std::unexpected(fmt::format("Ошибка создания скрипта обновления: {}: {}", core::to_valid_utf8(script.string()),
                                       os_error_text(err)));
  };
  const int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  if (fd < 0) return script_failed(errno);
  const bool written = write_all(fd, swap_script_text());
  const int err = errno;
  ::close(fd);
  if (!written) return script_failed(err);
  start_detached({"/bin/sh", script.string(), fresh.string(), exe.string()});
  return SwapRoute::Script;
}

void end_process_now() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

}  // namespace vella::platform
