#pragma once
// Child processes that outlive the launcher (the game), and the machine's memory.

#include "platform/descriptor.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vella::platform {

struct ProcessStart {
  // An absolute path: nothing of the child is found from a working folder.
  std::filesystem::path program;
  // Arguments after the program; each reaches the child as one argument, no shell.
  std::vector<std::string> args;
  // The child's whole environment, "NAME=value" each.
  std::vector<std::string> environment;
  // The folder the child starts in, as the caller opened and judged it: the child
  // changes into that very folder, whatever its path names by then. Required.
  Descriptor working_folder;
  // Standard output and error both go to this open file; without one the child keeps
  // the launcher's own streams. Standard input is inherited.
  Descriptor output;
  // Permission bits the child's umask holds besides the launcher's own (022: only the
  // owner may write what the child makes, whatever the launcher's umask lets the group
  // do). The launcher's own umask stays as it is.
  unsigned umask_add = 0;
};

// A started child. The child runs in a session of its own, so it outlives a launcher
// crash; dropping this object neither waits for it nor ends it.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(std::int64_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& o) noexcept {
    pid_ = o.pid_;
    o.pid_ = -1;
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::int64_t pid() const { return pid_; }
  bool valid() const { return pid_ > 0; }

  // Blocks until the child has ended. Its exit code, or 128 + N when signal N ended
  // it; the error is the system's text of a failed wait. Call it once.
  std::expected<int, std::string> wait();

 private:
  std::int64_t pid_ = -1;
};

// Starts the child: inherited descriptors other than the three standard ones closed,
// signal mask emptied and every signal's disposition back to default, new session.
// The error is the system's text, "{message} (os error {code})", after the program's
// path and ": " when the start failed on it (not found, not runnable, ...); a lack of
// memory or of processes names no path.
std::expected<ChildProcess, std::string> start_process(const ProcessStart& start);

// The launcher's own environment, "NAME=value" each, in the system's order.
std::vector<std::string> current_environment();

// The memory the machine gives this process: the physical total, or a lower memory
// limit of the control group the launcher runs in. Nothing when it cannot be read.
std::optional<std::uint64_t> total_memory_bytes();

// The lowest memory limit on the way from the control group named in `self_cgroup`
// (the text of /proc/self/cgroup) up to `cgroup_root`, version 2 layout; also the
// version 1 "memory.limit_in_bytes" of the memory controller. Nothing when unlimited.
std::optional<std::uint64_t> cgroup_memory_limit(const std::filesystem::path& cgroup_root,
                                                 std::string_view self_cgroup);

}  // namespace vella::platform
