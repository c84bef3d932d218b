// The swap of the running executable for a verified build, with small shell programs
// standing for the two builds: the direct route, the script route when the executable
// cannot be moved aside, and the failure when the script cannot be written either.

#include "platform/file_replace.hpp"
#include "platform/self_update.hpp"
#include "support/hostile_folder.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <fstream>
#include <thread>

extern char** environ;

namespace vella::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPid = 4242;

// Each build writes its name into "started" beside itself when it runs.
std::string build(const char* name) {
  return std::string("#!/bin/sh\necho ") + name + " > \"$(dirname \"$0\")/started\"\n";
}

// The script runs detached in a shell of its own: on two busy cores it has been seen to
// take over 30 s to get its turn, so the limit is generous (it only matters on failure).
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 90s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

class UpdateSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder name that would break a script built by pasting text.
    dir = root.path() / "my \"games\" $(touch pwned) 'x'";
    fs::create_directories(dir);
    exe = dir / "vellaquint-launcher";
    fresh = dir / "VellaquintLauncher_update_4242.tmp";
    write(exe, build("old"), fs::perms::owner_all);
    write(fresh, build("new"), fs::perms::owner_read | fs::perms::owner_write);
  }
  static void write(const fs::path& p, const std::string& text, fs::perms perms) {
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, perms);
  }
  std::string started() const {
    auto t = read_whole_file(dir / "started");
    return t ? *t : "";
  }

  test::TempDir root;
  fs::path dir, exe, fresh;
};

// The two routes of the swap: the exchange in one step, and (where the file system
// has no exchange) a second link of the old build before the rename over it.
struct Route {
  const char* name;
  bool exchange;
};
constexpr Route kRoutes[] = {{"exchange", true}, {"link then rename", false}};

struct ExchangeOff {
  explicit ExchangeOff(bool off) {
    if (off) ::setenv("VELLA_TEST_SWAP_NO_EXCHANGE", "1", 1);
  }
  ~ExchangeOff() { ::unsetenv("VELLA_TEST_SWAP_NO_EXCHANGE"); }
};

TEST_F(UpdateSwap, NewBuildTakesThePlaceAndStarts) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    ExchangeOff off(!route.exchange);
    fs::remove(dir / "started");
    write(exe, build("old"), fs::perms::owner_all);
    write(fresh, build("new"), fs::perms::owner_read | fs::perms::owner_write);
    write(replaced_executable_path(exe, kPid), "stale", fs::perms::owner_all);  // an earlier ".old" of this name
    const auto r = swap_in_update(exe, fresh, kPid);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, SwapRoute::Replaced);
    EXPECT_EQ(*read_whole_file(exe), build("new"));
    EXPECT_EQ(*read_whole_file(dir / "vellaquint-launcher.4242.old"), build("old"));
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_TRUE(wait_for([&] { return started() == "new\n"; })) << started();
    EXPECT_FALSE(fs::exists(root.path() / "pwned"));
  }
}

// Killed at every step of the swap, the launcher's name always holds a runnable build.
TEST_F(UpdateSwap, KilledAtEveryStepLeavesARunnableLauncher) {
  const char* dir_env = std::getenv("VELLA_TEST_BINARY_DIR");
  ASSERT_NE(dir_env, nullptr);
  const std::string program = (fs::path(dir_env) / "tests" / "vella-swap-run").string();
  struct Step {
    const char* pause;
    bool exchange;
  };
  const Step steps[] = {{"prepared", true}, {"exchanged", true}, {"swapped", true},
                        {"prepared", false}, {"linked", false},   {"swapped", false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(fmt::format("{} ({})", step.pause, step.exchange ? "exchange" : "link then rename"));
    fs::remove(dir / "started");
    write(exe, build("old"), fs::perms::owner_all);
    write(fresh, build("new"), fs::perms::owner_read | fs::perms::owner_write);
    ExchangeOff off(!step.exchange);
    ::setenv("VELLA_TEST_SWAP_PAUSE", step.pause, 1);
    std::vector<std::string> args{program, exe.string(), fresh.string(), std::to_string(kPid)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    ::unsetenv("VELLA_TEST_SWAP_PAUSE");
    ASSERT_EQ(rc, 0);
    int status = 0;
    // Stopped at its pause point: killed right there.
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    const auto now = read_whole_file(exe);
    ASSERT_TRUE(now.has_value()) << now.error();
    EXPECT_TRUE(*now == build("old") || *now == build("new")) << *now;
    // Runnable under its name: it starts and says which build it is.
    std::string exe_text = exe.string();
    char* exe_argv[] = {exe_text.data(), nullptr};
    pid_t run = 0;
    ASSERT_EQ(::posix_spawn(&run, exe_argv[0], nullptr, nullptr, exe_argv, environ), 0);
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(started(), *now == build("new") ? "new\n" : "old\n");
  }
}

TEST_F(UpdateSwap, ScriptFinishesWhenTheExecutableCannotBeMovedAside) {
  ExchangeOff off(true);
  fs::create_directories(replaced_executable_path(exe, kPid) / "in-the-way");
  const auto r = swap_in_update(exe, fresh, kPid);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, SwapRoute::Script);
  EXPECT_TRUE(wait_for([&] { return started() == "new\n"; })) << started();
  EXPECT_EQ(*read_whole_file(exe), build("new"));
  EXPECT_TRUE(wait_for([&] { return !fs::exists(dir / "update_4242.sh"); }));
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists(root.path() / "pwned"));
}

// Sets an environment variable for the children started while it lives.
struct ScopedEnv {
  ScopedEnv(const char* name, const std::string& value) : name(name) {
    if (const char* was = std::getenv(name)) before = was;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (before) ::setenv(name, before->c_str(), 1);
    else ::unsetenv(name);
  }
  const char* name;
  std::optional<std::string> before;
};

TEST_F(UpdateSwap, ScriptGivesUpAfterItsTriesAndRemovesItself) {
  ExchangeOff off(true);
  fs::create_directories(replaced_executable_path(exe, kPid) / "in-the-way");
  // A move the system refuses every time; each try is written down.
  const fs::path bin = root.path() / "bin";
  fs::create_directories(bin);
  write(bin / "mv", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/moves\"\nexit 1\n", fs::perms::owner_all);
  {
    ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    ScopedEnv tries("VELLA_TEST_SWAP_SCRIPT_TRIES", "2");
    const auto r = swap_in_update(exe, fresh, kPid);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, SwapRoute::Script);
  }
  EXPECT_TRUE(wait_for([&] { return !fs::exists(dir / "update_4242.sh"); }));
  const std::string move = fmt::format("-f -- {} {}\n", fresh.string(), exe.string());
  EXPECT_EQ(read_whole_file(bin / "moves").value_or(""), move + move);
  // The old build stays in place and nothing was started; the new one is kept.
  EXPECT_EQ(*read_whole_file(exe), build("old"));
  EXPECT_FALSE(fs::exists(dir / "started"));
  EXPECT_EQ(*read_whole_file(fresh), build("new"));
}

TEST_F(UpdateSwap, NoScriptNoSwap) {
  ExchangeOff off(true);
  fs::create_directories(replaced_executable_path(exe, kPid) / "in-the-way");
  fs::create_directories(dir / "update_4242.sh" / "in-the-way");
  const auto r = swap_in_update(exe, fresh, kPid);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "Ошибка создания скрипта обновления: " + (dir / "update_4242.sh").string() + ": Is a directory (os error 21)");
  EXPECT_EQ(*read_whole_file(exe), build("old"));
  EXPECT_TRUE(fs::exists(fresh));
}

// A player who may not write the launcher's folder (root installed it) can neither swap
// the builds nor leave the script there: the error names the script's file.
TEST_F(UpdateSwap, ScriptInAFolderThePlayerCannotWriteIsNamed) {
  const auto player = test::nameless_user();
  if (!player) GTEST_SKIP() << "needs root and a user with no name";
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const std::string error = test::text_as_user(*player, [this] {
    const auto r = swap_in_update(exe, fresh, kPid);
    return r ? std::string("swapped") : r.error();
  });
  EXPECT_EQ(error, "Ошибка создания скрипта обновления: " + (dir / "update_4242.sh").string() +
                       ": Permission denied (os error 13)");
  EXPECT_EQ(*read_whole_file(exe), build("old"));
  EXPECT_EQ(*read_whole_file(fresh), build("new"));
  EXPECT_FALSE(fs::exists(dir / "update_4242.sh"));
}

}  // namespace
}  // namespace vella::platform
