// The process layer: exit codes and signals, argument lists without a shell, the
// output file, the working folder, and the memory the machine gives us.

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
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
