// The process layer: exit codes and signals, argument lists without a shell, the
// output file, the working folder, and the memory the machine gives us.

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>
#include <fstream>
#include <sstream>

namespace vella::platform {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ProcessStart shell(const std::string& script, const fs::path& cwd) {
  ProcessStart s;
  s.program = "/bin/sh";
  s.args = {"-c", script, "sh"};
  s.environment = {"PATH=/usr/bin:/bin"};
  s.working_dir = cwd;
  return s;
}

TEST(Process, ExitCodesAndSignals) {
  test::TempDir dir;
  struct Case {
    const char* script;
    int code;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"exit 0", 0}, {"exit 7", 7}, {"exit 255", 255}, {"kill -KILL $$", 128 + SIGKILL},
           {"kill -SEGV $$", 128 + SIGSEGV}}) {
    auto child = start_process(shell(c.script, dir.path()));
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_GT(child->pid(), 0);
    EXPECT_EQ(child->wait(), c.code) << c.script;
  }
}

TEST(Process, ArgumentsEnvironmentFolderAndOutput) {
  test::TempDir dir;
  auto s = shell("printf '%s|' \"$@\"; pwd; echo \"$ONLY\"; echo err >&2", dir.path());
  s.args.insert(s.args.end(), {"a b", "'q'", "$HOME", "", "ж"});
  s.environment.push_back("ONLY=this");
  s.output_log = dir.path() / "out.log";
  write(dir.path() / "out.log", "stale content that must go");
  auto child = start_process(s);
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(read_text(dir.path() / "out.log"),
            "a b|'q'|$HOME||ж|" + fs::canonical(dir.path()).string() + "\nthis\nerr\n");
}

TEST(Process, UnopenableLogLeavesOutputAloneAndBadStartsFail) {
  test::TempDir dir;
  auto s = shell("exit 4", dir.path());
  fs::create_directories(dir.path() / "log-is-a-folder");
  s.output_log = dir.path() / "log-is-a-folder";
  auto child = start_process(s);
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(child->wait(), 4);

  s.output_log.reset();
  s.working_dir = dir.path() / "missing";
  EXPECT_EQ(start_process(s).error(), "No such file or directory (os error 2)");
  s.working_dir = dir.path();
  s.program = dir.path() / "log-is-a-folder";
  EXPECT_EQ(start_process(s).error(), "Permission denied (os error 13)");
}

TEST(Process, ChildStartsWithCleanSignalsAndDescriptors) {
  test::TempDir dir;
  // What the launcher may carry: a blocked signal, ignored ones, an inheritable descriptor.
  const int stray = ::dup2(STDERR_FILENO, 77);
  ASSERT_EQ(stray, 77);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  auto old_term = std::signal(SIGTERM, SIG_IGN);

  // grep reports the mask and dispositions it was started with; ls its descriptors.
  ProcessStart s;
  s.program = "/bin/grep";
  s.args = {"-E", "^(SigBlk|SigIgn):", "/proc/self/status"};
  s.working_dir = dir.path();
  s.output_log = dir.path() / "signals";
  auto grep = start_process(s);
  s.program = "/bin/ls";
  s.args = {"/proc/self/fd"};
  s.output_log = dir.path() / "fds";
  auto ls = start_process(s);

  std::signal(SIGTERM, old_term);
  std::signal(SIGPIPE, old_pipe);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::close(stray);
  ASSERT_TRUE(grep.has_value() && ls.has_value());
  EXPECT_EQ(grep->wait(), 0);
  EXPECT_EQ(ls->wait(), 0);
  const std::string signals = read_text(dir.path() / "signals");
  EXPECT_NE(signals.find("SigBlk:\t0000000000000000\n"), std::string::npos) << signals;
  // Signals 1 to 31 back to their defaults; the C library's own two above them are its business.
  const auto ign = signals.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos);
  EXPECT_EQ(std::stoull(signals.substr(ign + 8, 16), nullptr, 16) & 0x7FFFFFFFull, 0u) << signals;
  // 0, 1, 2 and the one ls opened to list them.
  EXPECT_EQ(read_text(dir.path() / "fds"), "0\n1\n2\n3\n");
}

TEST(Memory, ControlGroupLimits) {
  test::TempDir dir;
  const fs::path root = dir.path();
  write(root / "memory.max", "max\n");
  write(root / "user.slice/memory.max", "max\n");
  write(root / "user.slice/app.scope/memory.max", "1073741824\n");
  EXPECT_EQ(cgroup_memory_limit(root, "0::/user.slice/app.scope\n"), 1073741824u);
  // A lower limit higher up counts.
  write(root / "user.slice/memory.max", "536870912\n");
  EXPECT_EQ(cgroup_memory_limit(root, "0::/user.slice/app.scope\n"), 536870912u);
  EXPECT_EQ(cgroup_memory_limit(root, "0::/\n"), std::nullopt);
  EXPECT_EQ(cgroup_memory_limit(root, "0::/../etc\n"), std::nullopt);
  // Version 1: the memory controller's own hierarchy.
  write(root / "memory/box/memory.limit_in_bytes", "2147483648\n");
  EXPECT_EQ(cgroup_memory_limit(root, "5:cpu,cpuacct:/box\n4:memory:/box\n"), 2147483648u);
  EXPECT_EQ(cgroup_memory_limit(root, "garbage"), std::nullopt);

  auto total = total_memory_bytes();
  ASSERT_TRUE(total.has_value());
  EXPECT_GT(*total, 64u << 20);
}

}  // namespace
}  // namespace vella::platform
