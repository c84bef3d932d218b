// build_prune and extras_apply in a pack folder prepared with hostile shapes: nothing
// outside the pack changes, and nothing at the sync's lock name holds a sync up.

#include "core/flags.hpp"
#include "platform/owned_folder.hpp"
#include "support/hostile_folder.hpp"
#include "support/temp_dir.hpp"
#include "sync/build_fetch.hpp"
#include "sync/optional_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <functional>
#include <future>

namespace vella::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Case {
  const char* name;
  std::function<void(const fs::path& pack, const fs::path& outside)> prepare;
  std::vector<std::string> prune, disable, restore;
  const char* error_part;  // nullptr: extras_apply answers null
  std::function<void(const fs::path& pack)> check;
};

const Case kCases[] = {
    {"link at the last part",
     [](auto& pack, auto& out) {
       fs::create_directories(pack / "mods");
       fs::create_symlink(out / "reg.jar", pack / "mods" / "reg.jar");
       fs::create_symlink(out / "opt.jar", pack / "mods" / "opt.jar");
     },
     {"mods/reg.jar"}, {"mods/opt.jar"}, {}, nullptr,
     [](auto& pack) {
       EXPECT_FALSE(fs::exists(fs::symlink_status(pack / "mods" / "reg.jar")));
       EXPECT_TRUE(fs::is_symlink(pack / ".optional_off" / "mods" / "opt.jar"));
     }},
    {"FIFOs under listed names",
     [](auto& pack, auto&) {
       test::make_fifo(pack / "mods" / "a.jar");
       test::make_fifo(pack / "mods" / "b.jar");
     },
     {"mods/a.jar"}, {"mods/b.jar"}, {"mods/c.jar"}, nullptr,
     [](auto& pack) {
       EXPECT_FALSE(fs::exists(fs::symlink_status(pack / "mods" / "a.jar")));
       EXPECT_EQ(fs::status(pack / "mods" / "b.jar").type(), fs::file_type::fifo);
     }},
};

TEST(ConfinedSync, HostileShapesNeverReachOutside) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const fs::path pack = tmp.path() / "root" / "techno";
    const fs::path outside = tmp.path() / "shared";
    fs::create_directories(pack);
    fs::create_directories(outside);
    test::fill_outside(outside);
    c.prepare(pack, outside);
    const auto before = test::snapshot_tree(outside);

    prune_build_files(tmp.path() / "root", "techno", c.prune);
    const auto r = switch_optional_files(tmp.path() / "root", "techno", c.disable, c.restore);
    if (c.error_part == nullptr) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
    if (c.check) c.check(pack);
    EXPECT_EQ(test::snapshot_tree(outside), before);
  }
}

// Whatever stands at the lock's name is replaced by a regular lock file: never followed,
// never opened, and the sync goes on; but a folder only when it is empty, never emptied.
TEST(ConfinedSync, LockNameHoldingAnythingElseIsTakenOver) {
  struct LockCase {
    const char* name;
    std::function<void(const fs::path& lock, const fs::path& outside)> prepare;
    bool taken_over;  // else the run fails naming the folder, which stays as it was
  };
  const LockCase cases[] = {
      {"FIFO", [](auto& lock, auto&) { test::make_fifo(lock); }, true},
      {"link to a file", [](auto& lock, auto& out) { fs::create_symlink(out / "file", lock); }, true},
      {"link to a folder", [](auto& lock, auto& out) { fs::create_directory_symlink(out, lock); }, true},
      {"dangling link", [](auto& lock, auto& out) { fs::create_symlink(out / "none", lock); }, true},
      {"empty folder", [](auto& lock, auto&) { fs::create_directories(lock); }, true},
      // The player's own folder could have been moved there: never emptied.
      {"folder with files", [](auto& lock, auto& out) {
         test::write_text(lock / "sub" / "x", "x");
         fs::create_directory_symlink(out, lock / "sub" / "out");
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const fs::path pack = tmp.path() / "techno";
    const fs::path outside = tmp.path() / "shared";
    test::write_text(pack / "mods" / "a.jar", "A");
    fs::create_directories(outside);
    test::fill_outside(outside);
    c.prepare(pack / kSyncLockName, outside);
    const auto before = test::snapshot_tree(outside);
    const auto lock_before = test::snapshot_tree(pack / kSyncLockName);

    const auto r = switch_optional_files(tmp.path(), "techno", {"mods/a.jar"}, {});
    if (c.taken_over) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(test::read_text(pack / ".optional_off" / "mods" / "a.jar"), "A");
      EXPECT_EQ(fs::symlink_status(pack / kSyncLockName).type(), fs::file_type::regular);
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find((pack / kSyncLockName).string()), std::string::npos) << r.error();
      EXPECT_EQ(test::snapshot_tree(pack / kSyncLockName), lock_before);
      EXPECT_EQ(test::read_text(pack / "mods" / "a.jar"), "A");
    }
    EXPECT_EQ(test::snapshot_tree(outside), before);
  }
}

// Another launcher process syncing the pack holds its lock: extras_apply waits, and a
// Cancel ends the wait.
TEST(ConfinedSync, WaitsForAnotherSyncAndCancelEndsTheWait) {
  core::cancel_requested = false;
  test::TempDir tmp;
  const fs::path pack = tmp.path() / "techno";
  test::write_text(pack / "mods" / "a.jar", "A");
  const int held = ::open((pack / kSyncLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto waiting = std::async(std::launch::async, [&] {
    return switch_optional_files(tmp.path(), "techno", {"mods/a.jar"}, {});
  });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  core::cancel_requested = true;
  ASSERT_EQ(waiting.wait_for(1s), std::future_status::ready);
  auto r = waiting.get();
  core::cancel_requested = false;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Запуск отменён");
  EXPECT_EQ(test::read_text(pack / "mods" / "a.jar"), "A");

  // Once the other process lets go, the move happens.
  auto second = std::async(std::launch::async, [&] {
    return switch_optional_files(tmp.path(), "techno", {"mods/a.jar"}, {});
  });
  ::close(held);
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(second.get());
  EXPECT_EQ(test::read_text(pack / ".optional_off" / "mods" / "a.jar"), "A");
}

}  // namespace
}  // namespace vella::sync
