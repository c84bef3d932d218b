// The swap of the running executable for a verified build, with small shell programs
// standing for the two builds: the direct route, the script route when the executable
// cannot be moved aside, and the failure when the script cannot be written either.

#include "platform/file_replace.hpp"
#include "platform/self_update.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace vella::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPid = 4242;

// Each build writes its name into "started" beside itself when it runs.
std::string build(const char* name) {
  return std::string("#!/bin/sh\necho ") + name + " > \"$(dirname \"$0\")/started\"\n";
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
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

TEST_F(UpdateSwap, NewBuildTakesThePlaceAndStarts) {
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

TEST_F(UpdateSwap, ScriptFinishesWhenTheExecutableCannotBeMovedAside) {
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

TEST_F(UpdateSwap, NoScriptNoSwap) {
  fs::create_directories(replaced_executable_path(exe, kPid) / "in-the-way");
  fs::create_directories(dir / "update_4242.sh" / "in-the-way");
  const auto r = swap_in_update(exe, fresh, kPid);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Ошибка создания скрипта обновления: Is a directory (os error 21)");
  EXPECT_EQ(*read_whole_file(exe), build("old"));
  EXPECT_TRUE(fs::exists(fresh));
}

}  // namespace
}  // namespace vella::platform
