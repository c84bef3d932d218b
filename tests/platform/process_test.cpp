// The process layer: exit codes and signals, argument lists without a shell, the
// output file and the working folder as the launcher opened them, and the memory the
// machine gives us.

#include "platform/owned_folder.hpp"
#include "platform/process.hpp"
#include "support/hostile_folder.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <functional>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// The folder as the launcher hands it to a child: opened and judged.
Descriptor held_folder(const fs::path& p) {
  auto folder = OwnedFolder::open(p, false);
  EXPECT_TRUE(folder.has_value()) << folder.error();
  if (!folder) return {};
  auto held = folder->open_folder("");
  EXPECT_TRUE(held.has_value()) << held.error();
  return held ? std::move(*held) : Descriptor{};
}

Descriptor output_file(const fs::path& folder, const fs::path& rel) {
  auto owned = OwnedFolder::open(folder, false);
  EXPECT_TRUE(owned.has_value()) << owned.error();
  if (!owned) return {};
  auto out = owned->open_output(rel);
  EXPECT_TRUE(out.has_value()) << out.error();
  return out ? std::move(*out) : Descriptor{};
}

ProcessStart shell(const std::string& script, const fs::path& cwd) {
  ProcessStart s;
  s.program = "/bin/sh";
  s.args = {"-c", script, "sh"};
  s.environment = {"PATH=/usr/bin:/bin"};
  s.working_folder = held_folder(cwd);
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
  write(dir.path() / "out.log", "stale content that must go");
  s.output = output_file(dir.path(), "out.log");
  auto child = start_process(s);
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(read_text(dir.path() / "out.log"),
            "a b|'q'|$HOME||ж|" + fs::canonical(dir.path()).string() + "\nthis\nerr\n");
}

// The child starts in the folder that was opened, not in whatever its path names when
// the child comes to change into it.
TEST(Process, StartsInTheHeldFolderWhateverItsPathNamesNow) {
  test::TempDir dir;
  const fs::path judged = dir.path() / "pack";
  fs::create_directories(judged);
  auto s = shell("pwd -P > \"$0\"", dir.path());
  s.args.back() = (dir.path() / "where").string();
  s.working_folder = held_folder(judged);
  fs::rename(judged, dir.path() / "moved");
  fs::create_directories(judged);  // another folder under the judged one's name
  auto child = start_process(s);
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(read_text(dir.path() / "where"), fs::canonical(dir.path() / "moved").string() + "\n");
}

TEST(Process, StartsThatCannotBeTakenFail) {
  test::TempDir dir;
  auto s = shell("exit 4", dir.path());
  // Without an output the child keeps the launcher's streams.
  auto child = start_process(s);
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(child->wait(), 4);

  fs::create_directories(dir.path() / "a-folder");
  s.program = dir.path() / "a-folder";
  EXPECT_EQ(start_process(s).error(), (dir.path() / "a-folder").string() + ": Permission denied (os error 13)");
  s.program = dir.path() / "gone";
  EXPECT_EQ(start_process(s).error(), (dir.path() / "gone").string() + ": No such file or directory (os error 2)");
  // A relative program would be found from the child's folder, not the launcher's.
  s.program = "sh";
  EXPECT_EQ(start_process(s).error(), "not an absolute path: sh");
  s.program = "/bin/sh";
  s.working_folder = Descriptor{};
  EXPECT_EQ(start_process(s).error(), "Bad file descriptor (os error 9)");
}

// The child's umask: the launcher's with the asked bits added, whatever the launcher's
// own is; the launcher's stays as it was.
TEST(Process, ChildUmaskGainsTheAskedBits) {
  test::TempDir dir;
  struct Case {
    mode_t launcher;
    unsigned add;
    const char* child;
  };
  for (const Case& c : std::initializer_list<Case>{
           {0002, 022, "0022"}, {0077, 022, "0077"}, {0027, 022, "0027"}, {0002, 0, "0002"}, {0, 022, "0022"}}) {
    SCOPED_TRACE(fmt::format("{:04o} + {:04o}", c.launcher, c.add));
    auto s = shell("umask > \"$0\"", dir.path());
    s.args.back() = (dir.path() / "umask").string();
    s.umask_add = c.add;
    const mode_t before = ::umask(c.launcher);
    auto child = start_process(s);
    const mode_t after = ::umask(before);
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(after, c.launcher);
    EXPECT_EQ(read_text(dir.path() / "umask"), std::string(c.child) + "\n");
  }
}

// A sandbox may refuse a thread a file-system context of its own: the umask is then the
// process's for the spawn alone, and the launcher's comes back exactly.
TEST(Process, ChildUmaskWhereNoThreadMayHaveItsOwn) {
  if (!test::kForkedChildMayStartThreads) GTEST_SKIP() << "a forked child may not start threads here";
  test::TempDir dir;
  const auto refuse_unshare = [] {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
  };
  const std::string seen = test::text_from_child(refuse_unshare, [&] {
    const bool refused = ::unshare(CLONE_FS) != 0 && errno == EPERM;
    auto s = shell("umask > \"$0\"", dir.path());
    s.args.back() = (dir.path() / "umask").string();
    s.umask_add = 022;
    ::umask(0002);
    auto child = start_process(s);
    const mode_t after = ::umask(0002);
    if (!child) return child.error();
    const auto code = child->wait();
    return fmt::format("{} {} {:04o} {}", refused, code.value_or(-1), after, read_text(dir.path() / "umask"));
  });
  EXPECT_EQ(seen, "true 0 0002 0022\n");
}

// What the child's output is opened on: the player's own regular file at that name, never
// what a link there leads to, never a FIFO that would hold the start.
TEST(OutputFile, IsAFreshFileOfOursWhateverStoodAtItsName) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& name, const fs::path& outside)> make;
    bool needs_other_user = false;
  };
  const std::vector<Case> cases{
      {"nothing, not even its folder", [](const fs::path& n, const fs::path&) { fs::remove_all(n.parent_path()); }},
      {"an older log", [](const fs::path& n, const fs::path&) { write(n, "last run's output"); }},
      {"a link to a file elsewhere", [](const fs::path& n, const fs::path& o) { fs::create_symlink(o / "file", n); }},
      {"a dangling link", [](const fs::path& n, const fs::path& o) { fs::create_symlink(o / "none", n); }},
      {"a FIFO", [](const fs::path& n, const fs::path&) { test::make_fifo(n); }},
      {"another user's file anyone may write",
       [](const fs::path& n, const fs::path&) {
         write(n, "theirs");
         ::chmod(n.c_str(), 0666);
         test::give_to(n, *test::other_user());
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_other_user && !test::other_user()) continue;
    test::TempDir dir;
    const fs::path outside = dir.path() / "outside";
    test::fill_outside(outside);
    const auto before = test::snapshot_tree(outside);
    const fs::path name = dir.path() / "pack" / "logs" / "latest.log";
    fs::create_directories(name.parent_path());
    c.make(name, outside);

    Descriptor out = output_file(dir.path() / "pack", "logs/latest.log");
    ASSERT_TRUE(out.valid());
    ASSERT_EQ(::write(out.get(), "game output", 11), 11);
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(read_text(name), "game output");
    EXPECT_EQ(test::snapshot_tree(outside), before);
  }

  test::TempDir dir;
  fs::create_directories(dir.path() / "logs" / "latest.log" / "kept");
  auto owned = OwnedFolder::open(dir.path(), false);
  ASSERT_TRUE(owned.has_value());
  EXPECT_EQ(owned->open_output("logs/latest.log").error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir.path() / "logs" / "latest.log" / "kept"));
}

TEST(OutputFile, TailIsReadThroughTheFolder) {
  test::TempDir dir;
  auto owned = OwnedFolder::open(dir.path(), false);
  ASSERT_TRUE(owned.has_value());
  write(dir.path() / "small.log", "all of it");
  EXPECT_EQ(owned->read_tail("small.log", 100), (std::pair<std::uint64_t, std::string>{0, "all of it"}));
  write(dir.path() / "big.log", std::string(90, 'a') + "0123456789");
  EXPECT_EQ(owned->read_tail("big.log", 10), (std::pair<std::uint64_t, std::string>{90, "0123456789"}));
  fs::create_symlink(dir.path() / "small.log", dir.path() / "link.log");
  EXPECT_EQ(owned->read_tail("link.log", 100).error(), "Too many levels of symbolic links (os error 40)");
  test::make_fifo(dir.path() / "fifo.log");
  EXPECT_EQ(owned->read_tail("fifo.log", 100).error(), "not a regular file");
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
  s.working_folder = held_folder(dir.path());
  s.output = output_file(dir.path(), "signals");
  auto grep = start_process(s);
  s.program = "/bin/ls";
  s.args = {"/proc/self/fd"};
  s.output = output_file(dir.path(), "fds");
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
