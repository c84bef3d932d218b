#include "platform/process.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vella::platform {
namespace {

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&fa_);
  }
  posix_spawn_file_actions_t* get() { return &fa_; }
  bool ok() const { return ok_; }

 private:
  posix_spawn_file_actions_t fa_{};
  bool ok_ = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = posix_spawnattr_init(&a_) == 0; }
  ~SpawnAttr() {
    if (ok_) posix_spawnattr_destroy(&a_);
  }
  posix_spawnattr_t* get() { return &a_; }
  bool ok() const { return ok_; }

 private:
  posix_spawnattr_t a_{};
  bool ok_ = false;
};

std::optional<std::uint64_t> read_limit(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file);
  std::string word;
  if (!(in >> word) || word == "max") return std::nullopt;
  std::uint64_t value = 0;
  auto [p, err] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (err != std::errc{} || p != word.data() + word.size()) return std::nullopt;
  return value;
}

void keep_lower(std::optional<std::uint64_t>& best, std::optional<std::uint64_t> v) {
  if (v && *v > 0 && (!best || *v < *best)) best = v;
}

std::mutex g_process_umask;

// The process's umask as the kernel reports it, read without changing it (a change, even
// for a moment, would reach files other threads make meanwhile); none when unreadable.
std::optional<mode_t> process_umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Umask:")) continue;
    try {
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// posix_spawn has no umask of its own: the child takes the spawning thread's. The spawn
// runs on a thread whose file-system context (umask, working folder, root) is its own,
// so the added bits are set there and no other thread of the launcher ever has them.
// Where the system gives no thread a context of its own, the process's umask gains the
// bits for the spawn alone, under a lock, and is restored exactly. The error number of posix_spawn, or of a thread that cannot start.
int spawn_with_umask(pid_t& pid, const char* program, const posix_spawn_file_actions_t* actions,
                     const posix_spawnattr_t* attr, char* const* argv, char* const* envp, mode_t add) {
  int rc = 0;
  try {
    std::thread([&] {
      if (::unshare(CLONE_FS) == 0) {
        const mode_t own = ::umask(0);
        ::umask(own | add);
        rc = ::posix_spawn(&pid, program, actions, attr, argv, envp);
        return;
      }
      std::lock_guard lock(g_process_umask);
      // Read, then only narrowed by the added bits for the spawn (the launcher's own files
      // are made without group and other write anyway) and restored.
      const auto read = process_umask();
      const mode_t own = ::umask(read ? *read | add : 0777);
      ::umask(own | add);
      rc = ::posix_spawn(&pid, program, actions, attr, argv, envp);
      ::umask(own);
    }).join();
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return rc;
}

}  // namespace

std::expected<ChildProcess, std::string> start_process(const ProcessStart& start) {
  FileActions actions;
  SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) return std::unexpected(os_error_text(ENOMEM));

  // Found from the working folder, a relative program would be whatever that folder holds.
  if (!start.program.is_absolute())
    return std::unexpected(fmt::format("not an absolute path: {}", start.program.string()));
  if (!start.working_folder.valid()) return std::unexpected(os_error_text(EBADF));
  if (start.output.valid()) {
    // dup2 onto 1 and 2 leaves the copies open across exec; the original closes.
    if (posix_spawn_file_actions_adddup2(actions.get(), start.output.get(), STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_adddup2(actions.get(), start.output.get(), STDERR_FILENO) != 0)
      return std::unexpected(os_error_text(ENOMEM));
  }
  int rc = posix_spawn_file_actions_addfchdir_np(actions.get(), start.working_folder.get());
  if (rc != 0) return std::unexpected(os_error_text(rc));
  // Sockets, pipes and files of the launcher stay with the launcher.
  rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  if (rc != 0) return std::unexpected(os_error_text(rc));

  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // The launcher ignores SIGPIPE and blocks signals in some threads; the game must not inherit that.
  posix_spawnattr_setsigmask(attr.get(), &none);
  posix_spawnattr_setsigdefault(attr.get(), &all);
  posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  std::vector<std::string> argv_text;
  argv_text.reserve(start.args.size() + 1);
  argv_text.push_back(start.program.string());
  argv_text.insert(argv_text.end(), start.args.begin(), start.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = start.environment;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const mode_t add = static_cast<mode_t>(start.umask_add & 0777);
  rc = add == 0 ? posix_spawn(&pid, start.program.c_str(), actions.get(), attr.get(), argv.data(), envp.data())
                : spawn_with_umask(pid, start.program.c_str(), actions.get(), attr.get(), argv.data(), envp.data(),
                                   add);
  if (rc == EAGAIN || rc == ENOMEM) return std::unexpected(os_error_text(rc));
  if (rc != 0) return std::unexpected(fmt::format("{}: {}", start.program.string(), os_error_text(rc)));
  return ChildProcess(pid);
}

std::expected<int, std::string> ChildProcess::wait() {
  if (pid_ <= 0) return std::unexpected(os_error_text(ECHILD));
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(os_error_text(errno));
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::unexpected(os_error_text(ECHILD));
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::optional<std::uint64_t> cgroup_memory_limit(const std::filesystem::path& cgroup_root,
                                                 std::string_view self_cgroup) {
  std::optional<std::uint64_t> best;
  std::istringstream lines{std::string(self_cgroup)};
  std::string line;
  while (std::getline(lines, line)) {
    // "hierarchy-id:controllers:path"
    auto first = line.find(':');
    if (first == std::string::npos) continue;
    auto second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::string controllers = line.substr(first + 1, second - first - 1);
    std::filesystem::path rel = std::filesystem::path(line.substr(second + 1)).relative_path();
    if (rel.string().find("..") != std::string::npos) continue;
    if (line.starts_with("0::")) {
      // Version 2: every level from the process's group up to the root may limit it.
      for (std::filesystem::path p = rel;; p = p.parent_path()) {
        keep_lower(best, read_limit(cgroup_root / p / "memory.max"));
        if (p.empty()) break;
      }
    } else if ((',' + controllers + ',').find(",memory,") != std::string::npos) {
      keep_lower(best, read_limit(cgroup_root / "memory" / rel / "memory.limit_in_bytes"));
      keep_lower(best, read_limit(cgroup_root / "memory" / "memory.limit_in_bytes"));
    }
  }
  return best;
}

std::optional<std::uint64_t> total_memory_bytes() {
  struct sysinfo si {};
  std::optional<std::uint64_t> total;
  if (::sysinfo(&si) == 0 && si.totalram > 0)
    total = static_cast<std::uint64_t>(si.totalram) * static_cast<std::uint64_t>(si.mem_unit ? si.mem_unit : 1);
  std::ifstream self("/proc/self/cgroup");
  std::stringstream text;
  text << self.rdbuf();
  auto limit = cgroup_memory_limit("/sys/fs/cgroup", text.str());
  if (limit && (!total || *limit < *total)) total = limit;
  return total;
}

}  // namespace vella::platform
