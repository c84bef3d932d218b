// The start-up sweep of self-update leftovers beside the executable.

#include "support/temp_dir.hpp"
#include "upkeep/update_leftovers.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

// Passed to posix_spawn so the helper child gets this process's environment, including
// VELLA_TEST_BINARY_DIR.
extern char** environ;

namespace vella::upkeep {
namespace {
namespace fs = std::filesystem;

constexpr const char* kExe = "vellaquint-launcher";

// Each case pairs a name with the running executable's name, because whether a .old file is a
// leftover depends on what is running: with exe "vellaquint-launcher.99.old" that exact name is
// kept, while "vellaquint-launcher.99.old.5.old" built on it goes. Matching is case-sensitive and
// needs digits where the number goes, so update_.sh and update_12a.sh stay.
TEST(UpdateLeftovers, WhichNamesAreLeftovers) {
  struct Case {
    std::string name;
    std::string exe;
    bool leftover;
  };
  const std::vector<Case> cases = {
      {"vellaquint-launcher.1700000000.old", kExe, true},
      {"vellaquint-launcher.812.old", kExe, true},
      {"VellaquintLauncher_update_4242.tmp", kExe, true},
      {"update_4242.sh", kExe, true},
      // The self-update writes only numbered names; a user's files stay.
      {"update_notes.sh", kExe, false},
      {"update_dotfiles.sh", kExe, false},
      {"update_.sh", kExe, false},
      {"update_12a.sh", kExe, false},
      {"VellaquintLauncher_update_x.tmp", kExe, false},
      {"vellaquint-launcher.old", kExe, false},
      {"vellaquint-launcher.backup.old", kExe, false},
      {"vellaquint-launcher-2.1.old", kExe, false},
      {"x.exe.old", kExe, false},
      {"game.exe.old", kExe, false},
      {"setup.exe.old", kExe, false},
      {"vellaquint-launcher", kExe, false},  // the running executable itself
      // Started under a ".old" name: that file is the running program.
      {"vellaquint-launcher.99.old", "vellaquint-launcher.99.old", false},
      {"vellaquint-launcher.99.old.5.old", "vellaquint-launcher.99.old", true},
      {"UPDATE_1.SH", kExe, false},
      {"update_1.cmd", kExe, false},
      {"update_1.bat", kExe, false},
      {"VellaquintLauncher_update_1.TMP", kExe, false},
      {"other.old.txt", kExe, false},
      {"prefs.json", kExe, false},
      {".5.old", "", false},
  };
  // The streamed name and exe tell which row failed, since the rows have no labels.
  for (const auto& c : cases) EXPECT_EQ(is_update_leftover(c.name, c.exe), c.leftover) << c.name << " / " << c.exe;
}

// Gives each test an empty temporary folder, helpers to create a file and to list the folder, and
// limits of 10 passes 1 ms apart so retrying tests end fast.
class SweepTest : public ::testing::Test {
 protected:
  // Writes one byte so the entry is a regular non-empty file.
  void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  test::TempDir tmp_;
  // Initialised after tmp_ because of declaration order, so the folder already exists when its
  // path is read.
  const fs::path dir_ = tmp_.path();
  // Some tests copy this and replace its wait hook.
  const SweepLimits fast_{10, std::chrono::milliseconds(1)};
};

TEST_F(SweepTest, DeletesLeftoversInOnePassAndKeepsTheRest) {
  for (const char* n : {"vellaquint-launcher", "vellaquint-launcher.99.old", "a.exe.old", "update_notes.sh",
                        "VellaquintLauncher_update_7.tmp", "update_7.sh", "update_1.cmd", "notes.txt"})
    touch(n);
  // The count returned is the number of passes; 1 means every leftover went on the first pass.
  EXPECT_EQ(sweep_update_leftovers(dir_, kExe, fast_), 1);
  // Removed: the .99.old file, the numbered .tmp download and update_7.sh; kept: the executable,
  // plus a.exe.old, update_notes.sh, update_1.cmd and notes.txt, whose names don't match.
  EXPECT_EQ(names(), (std::set<std::string>{"vellaquint-launcher", "a.exe.old", "update_notes.sh", "update_1.cmd",
                                            "notes.txt"}));
}

TEST_F(SweepTest, NothingToDoIsOnePass) {
  touch("notes.txt");
  // With nothing to delete, one pass is still made and counted.
  EXPECT_EQ(sweep_update_leftovers(dir_, kExe, fast_), 1);
}

TEST_F(SweepTest, AFolderNamedLikeALeftoverStaysAndKeepsItRetryingToTheLastPass) {
  fs::create_directories(dir_ / "update_9.sh" / "inside");
  touch("vellaquint-launcher.3.old");
  // A non-empty folder under a leftover name can't be deleted, so every pass retries it and the
  // count reaches the limit of 10, while the .3.old file goes on the first pass.
  EXPECT_EQ(sweep_update_leftovers(dir_, kExe, fast_), 10);
  EXPECT_EQ(names(), (std::set<std::string>{"update_9.sh"}));
  EXPECT_TRUE(fs::exists(dir_ / "update_9.sh" / "inside"));
}

TEST_F(SweepTest, ALeftoverThatCouldNotGoIsDeletedOnALaterPass) {
  // An empty directory: the sweep leaves it, which forces a second pass.
  fs::create_directories(dir_ / "update_4.sh");  // not deletable on the first pass
  touch("vellaquint-launcher.3.old");
  std::vector<std::set<std::string>> between;
  SweepLimits limits = fast_;
  // The hook runs in place of each pause, so it sees the folder between passes and can change it
  // before the next one.
  limits.wait = [&](std::chrono::milliseconds) {
    between.push_back(names());
    // By the next pass it has become a stale script that can go.
    if (between.size() == 1) {
      fs::remove(dir_ / "update_4.sh");
      touch("update_4.sh");
    }
  };
  EXPECT_EQ(sweep_update_leftovers(dir_, kExe, limits), 2);
  // One pause only, taken after pass one had removed the .3.old file but not the directory; pass
  // two then removed the plain file.
  EXPECT_EQ(between, (std::vector<std::set<std::string>>{{"update_4.sh"}}));
  EXPECT_TRUE(names().empty());
}

TEST_F(SweepTest, TheRunningExecutableStaysUnderAnOldName) {
  // Started as the moved-aside file of an earlier swap, beside a newer one.
  touch("vellaquint-launcher.7.old");
  touch("vellaquint-launcher.7.old.8.old");
  // With "vellaquint-launcher.7.old" as the running name, that file is kept and the name built on
  // it goes in one pass.
  EXPECT_EQ(sweep_update_leftovers(dir_, "vellaquint-launcher.7.old", fast_), 1);
  EXPECT_EQ(names(), (std::set<std::string>{"vellaquint-launcher.7.old"}));
}

TEST_F(SweepTest, ALinkToTheRunningExecutableUnderALeftoverNameStays) {
  touch("vellaquint-launcher");
  // The hard link makes ".5.old" the same file as the executable under a leftover name; it stays,
  // while the unrelated .6.old goes.
  fs::create_hard_link(dir_ / "vellaquint-launcher", dir_ / "vellaquint-launcher.5.old");
  touch("vellaquint-launcher.6.old");
  EXPECT_EQ(sweep_update_leftovers(dir_, kExe, fast_), 1);
  EXPECT_EQ(names(), (std::set<std::string>{"vellaquint-launcher", "vellaquint-launcher.5.old"}));
}

// A second launcher started while the first downloads an update leaves the download
// alone; once the first is gone, its download is a leftover like any other.
TEST_F(SweepTest, ARunningLaunchersDownloadSurvivesASecondStart) {
  const char* bin = std::getenv("VELLA_TEST_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string program = (fs::path(bin) / "tests" / "vella-hold-download").string();
  const fs::path download = dir_ / "VellaquintLauncher_update_31337.tmp";
  touch("VellaquintLauncher_update_31338.tmp");  // a dead launcher's

  int to_child[2], from_child[2];
  // O_CLOEXEC keeps the extra pipe ends out of the child; the dup2 actions still hand it its stdin
  // and stdout. Without it the child would hold its own stdin's write end and never see end of
  // file.
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  const std::string path = download.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  // Five zeroed bytes leave room for the terminator ASSERT_STREQ needs after the four read.
  char said[5] = {};
  ASSERT_EQ(::read(from_child[0], said, 4), 4);  // the download is under way
  ASSERT_STREQ(said, "held");

  // While the download is held, each of the 3 passes retries it, so the count equals the limit;
  // the dead launcher's 31338 file is gone and the held file's contents are untouched.
  EXPECT_EQ(sweep_update_leftovers(dir_, kExe, {3, std::chrono::milliseconds(1)}), 3);
  EXPECT_EQ(names(), (std::set<std::string>{"VellaquintLauncher_update_31337.tmp"}));
  std::ifstream in(download, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "partial build");

  ::close(to_child[1]);  // the first launcher ends
  int status = 0;
  // Reaping the child ensures it no longer holds the file before the second sweep.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(from_child[0]);
  EXPECT_EQ(sweep_update_leftovers(dir_, kExe, fast_), 1);
  EXPECT_TRUE(names().empty());
}

TEST_F(SweepTest, MissingFolderEndsAtOnce) {
  // A folder that doesn't exist counts as one pass, with no retries.
  EXPECT_EQ(sweep_update_leftovers(dir_ / "gone", kExe, fast_), 1);
}

TEST_F(SweepTest, PausesBetweenPasses) {
  fs::create_directories(dir_ / "update_1.sh");
  const auto start = std::chrono::steady_clock::now();
  // The empty directory forces all 3 passes, so the two 50 ms pauses between them take at least
  // 100 ms.
  EXPECT_EQ(sweep_update_leftovers(dir_, kExe, {3, std::chrono::milliseconds(50)}), 3);
  // Two pauses, none after the last pass.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace vella::upkeep
