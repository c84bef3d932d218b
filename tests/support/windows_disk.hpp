#pragma once
// A Windows file system at a folder, for real, as a desktop mounts one: an NTFS image
// through ntfs-3g or an exFAT image through exfat-fuse, each on a loop device (so it
// shows as "fuseblk", as a partition does). Needs root and the tools (ntfs-3g, mkntfs,
// exfat-fuse, mkfs.exfat, losetup); everything goes with the object: unmounted, the loop
// device let go, the image removed.

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace vella::test {

enum class WindowsFs { ntfs, exfat };

inline const char* windows_fs_name(WindowsFs fs) { return fs == WindowsFs::ntfs ? "NTFS" : "exFAT"; }

// Runs `argv` (looked up in PATH), its output to `out` when given, else dropped; whether
// it exited 0.
inline bool run_quiet(const std::vector<std::string>& argv, std::string* out = nullptr) {
  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::dup2(pipe_fd[1], 1);
    ::dup2(pipe_fd[1], 2);
    ::close(pipe_fd[0]);
    ::close(pipe_fd[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fd[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fd[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fd[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (out) *out = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class WindowsDisk {
 public:
  // An empty disk of `bytes` of the kind `fs` mounted at `at` (made when missing) with
  // the mount options `options` (those of the FUSE program, "-o").
  WindowsDisk(WindowsFs fs, std::filesystem::path at, const std::string& options,
              std::size_t bytes = std::size_t{256} << 20)
      : fs_(fs), point_(std::move(at)) {
    std::error_code ec;
    std::filesystem::create_directories(point_, ec);
    image_ = scratch_.path() / "disk.img";
    std::string out;
    if (!run_quiet({"truncate", "-s", std::to_string(bytes), image_.string()}, &out)) {
      error_ = "truncate: " + out;
      return;
    }
    const bool made = fs == WindowsFs::ntfs ? run_quiet({"mkntfs", "-F", "-Q", "-q", image_.string()}, &out)
                                            : run_quiet({"mkfs.exfat", image_.string()}, &out);
    if (!made) {
      error_ = "making the file system: " + out;
      return;
    }
    if (!run_quiet({"losetup", "-f", "--show", image_.string()}, &out) || !out.starts_with("/dev/")) {
      error_ = "losetup: " + out;
      return;
    }
    device_ = out.substr(0, out.find('\n'));
    mount(options);
  }
  ~WindowsDisk() {
    unmount();
    if (!device_.empty()) run_quiet({"losetup", "-d", device_});
  }
  WindowsDisk(const WindowsDisk&) = delete;
  WindowsDisk& operator=(const WindowsDisk&) = delete;

  // Empty when mounted; else what went wrong.
  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty() && mounted_; }
  const std::filesystem::path& point() const { return point_; }

  // The same disk, what it holds kept, mounted again with other options.
  bool remount(const std::string& options) {
    unmount();
    mount(options);
    return ok();
  }

 private:
  // The FUSE program runs in the foreground as our own child, so its end is waited for
  // and the loop device is free again once it is gone.
  void mount(const std::string& options) {
    const std::vector<std::string> argv =
        fs_ == WindowsFs::ntfs
            ? std::vector<std::string>{"ntfs-3g", "-o", options + ",no_detach", device_, point_.string()}
            : std::vector<std::string>{"mount.exfat-fuse", "-d", "-o", options, device_, point_.string()};
    server_ = ::fork();
    if (server_ < 0) {
      error_ = "fork";
      return;
    }
    if (server_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    bool ended = false;
    const bool up = eventually(
        [&] {
          int status = 0;
          if (::waitpid(server_, &status, WNOHANG) == server_) ended = true;
          return ended || mounted_here();
        },
        std::chrono::seconds(60));
    if (!up || ended) {
      if (!ended) {
        ::kill(server_, SIGKILL);
        ::waitpid(server_, nullptr, 0);
      }
      server_ = -1;
      error_ = fmt::format("mounting {} with {} failed", windows_fs_name(fs_), options);
      return;
    }
    error_.clear();
    mounted_ = true;
  }
  // Whether the mount table lists a FUSE mount at the point.
  bool mounted_here() const {
    std::ifstream in("/proc/self/mountinfo");
    // The table writes space, tab, newline and backslash in paths as \ooo.
    std::string at = " ";
    for (const char c : point_.string()) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\\') at += fmt::format("\\{:03o}", static_cast<unsigned char>(c));
      else at += c;
    }
    at += " ";
    for (std::string line; std::getline(in, line);)
      if (line.find(at) != std::string::npos && line.find(" - fuse") != std::string::npos) return true;
    return false;
  }
  void unmount() {
    if (!mounted_) return;
    // The FUSE program ends with its mount. Where something still holds it (a game a
    // failed test left running), the mount is detached and the program ends once that
    // lets go; the loop device is let go then too.
    if (::umount2(point_.c_str(), 0) == 0) {
      ::waitpid(server_, nullptr, 0);
    } else {
      ::umount2(point_.c_str(), MNT_DETACH);
      ::waitpid(server_, nullptr, WNOHANG);
    }
    server_ = -1;
    mounted_ = false;
  }

  WindowsFs fs_;
  TempDir scratch_;
  std::filesystem::path point_;
  std::filesystem::path image_;
  std::string device_;
  std::string error_ = "not mounted";
  pid_t server_ = -1;
  bool mounted_ = false;
};

// Why a test cannot have a `fs` disk here (empty: it can): root and the tools are needed.
inline std::string windows_disk_missing(WindowsFs fs) {
  if (::geteuid() != 0) return "mounting a disk needs root";
  for (const char* tool : fs == WindowsFs::ntfs ? std::vector<const char*>{"ntfs-3g", "mkntfs", "losetup"}
                                                : std::vector<const char*>{"mount.exfat-fuse", "mkfs.exfat", "losetup"})
    if (!run_quiet({"sh", "-c", fmt::format("command -v {}", tool)})) return fmt::format("{} is not installed", tool);
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse here";
  return {};
}

}  // namespace vella::test
