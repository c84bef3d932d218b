// The start-up sweep of self-update leftovers beside the executable.

#include "support/temp_dir.hpp"
#include "upkeep/update_leftovers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace vella::upkeep {
namespace {
namespace fs = std::filesystem;

constexpr const char* kExe = "vellaquint-launcher";

TEST(UpdateLeftovers, WhichNamesAreLeftovers) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"vellaquint-launcher.1700000000.old", true},
      {"vellaquint-launcher.old", true},
      {"setup.exe.old", true},
      {"VellaquintLauncher_update_4242.tmp", true},
      {"update_4242.sh", true},
      {"update_notes.sh", true},
      {"vellaquint-launcher", false},  // the running executable itself
      {"UPDATE_1.SH", false},
      {"update_1.cmd", false},
      {"VellaquintLauncher_update_1.TMP", false},
      {"other.old.txt", false},
      {"prefs.json", false},
  };
  for (const auto& [name, leftover] : cases) EXPECT_EQ(is_update_leftover(name, kExe), leftover) << name;
}

class SweepTest : public ::testing::Test {
 protected:
  void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  test::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
  const SweepLimits fast_{10, std::chrono::milliseconds(1)};
};

TEST_F(SweepTest, DeletesLeftoversInOnePassAndKeepsTheRest) {
  for (const char* n : {"vellaquint-launcher", "vellaquint-launcher.99.old", "a.exe.old",
                        "VellaquintLauncher_update_7.tmp", "update_7.sh", "update_1.cmd", "notes.txt"})
    touch(n);
  EXPECT_EQ(sweep_update_leftovers(dir_, kExe, fast_), 1);
  EXPECT_EQ(names(), (std::set<std::string>{"vellaquint-launcher", "update_1.cmd", "notes.txt"}));
}

TEST_F(SweepTest, NothingToDoIsOnePass) {
  touch("notes.txt");
  EXPECT_EQ(sweep_update_leftovers(dir_, kExe, fast_), 1);
}

TEST_F(SweepTest, AFolderNamedLikeALeftoverStaysAndKeepsItRetryingToTheLastPass) {
  fs::create_directories(dir_ / "update_9.sh" / "inside");
  touch("a.exe.old");
  EXPECT_EQ(sweep_update_leftovers(dir_, kExe, fast_), 10);
  EXPECT_EQ(names(), (std::set<std::string>{"update_9.sh"}));
  EXPECT_TRUE(fs::exists(dir_ / "update_9.sh" / "inside"));
}

TEST_F(SweepTest, MissingFolderEndsAtOnce) {
  EXPECT_EQ(sweep_update_leftovers(dir_ / "gone", kExe, fast_), 1);
}

TEST_F(SweepTest, PausesBetweenPasses) {
  fs::create_directories(dir_ / "x.exe.old");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sweep_update_leftovers(dir_, kExe, {3, std::chrono::milliseconds(50)}), 3);
  // Two pauses, none after the last pass.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace vella::upkeep
