// The unpack writes beneath the runtime folder only, and whatever it leaves can be
// removed by the player who ran it, even when the archive's folders are read-only.

#include "platform/archive/extract.hpp"
#include "platform/owned_folder.hpp"
#include "support/archive_fixture.hpp"
#include "support/child_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace vella {
namespace {

namespace fs = std::filesystem;
using test::FixtureEntry;
using test::FixtureFormat;

constexpr uid_t kNobody = 65534;

// A runtime whose folders are all read-only, as some vendors ship them.
std::vector<FixtureEntry> read_only_runtime(int files) {
  std::vector<FixtureEntry> e = {{FixtureEntry::Dir, "jre/", "", 0555},
                                 {FixtureEntry::Dir, "jre/bin/", "", 0555},
                                 {FixtureEntry::File, "jre/bin/java", "#!/bin/sh\n", 0555},
                                 {FixtureEntry::Dir, "jre/lib/", "", 0555}};
  for (int i = 0; i < files; ++i) e.push_back({FixtureEntry::File, "jre/lib/f" + std::to_string(i), std::string(4096, 'x'), 0444});
  return e;
}

// Runs `work` in a child process as an ordinary player (nobody, when the test runs as
// root: root could remove anything) and answers the text it reported.
std::string as_player(const std::function<std::string()>& work) {
  return test::text_from_child(
      [] {
        return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
      },
      work);
}

void hand_to_player(const fs::path& dir) {
  if (::geteuid() != 0) return;
  (void)!::chown(dir.c_str(), kNobody, kNobody);
  for (const auto& e : fs::recursive_directory_iterator(dir)) (void)!::lchown(e.path().c_str(), kNobody, kNobody);
}

// `base`/jre-21 holding rt.tar.gz, a read-only runtime of `files` files, all the player's.
fs::path player_runtime(const fs::path& base, int files) {
  const fs::path dest = base / "jre-21";
  fs::create_directories(dest);
  test::write_archive(dest / "rt.tar.gz", FixtureFormat::TarGz, read_only_runtime(files));
  hand_to_player(base);
  return dest;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
  std::ranges::sort(out);
  return out;
}

struct StopCase {
  const char* name;
  platform::UnpackLimits limits;
  int cancel_at_call;  // 0: never
  std::string error;
};

// Refused or cancelled part-way, the unpack takes back everything it wrote.
TEST(UnpackReadOnlyFolders, AStoppedUnpackLeavesNothingOfItsOwn) {
  const StopCase cases[] = {
      {"refused as too large", {.max_bytes = 64 * 1024}, 0, "archive unpacks to more than the allowed size"},
      {"cancelled", {}, 30, "unpacking cancelled"},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    const fs::path dest = player_runtime(tmp.path(), 40);
    const fs::path archive = dest / "rt.tar.gz";

    const std::string said = as_player([&] {
      int calls = 0;
      const auto r = platform::extract_archive(archive, dest, [&] { return c.cancel_at_call && ++calls >= c.cancel_at_call; },
                                               c.limits);
      return r ? std::string("ok") : r.error();
    });
    EXPECT_EQ(said, c.error) << c.name;
    EXPECT_EQ(names_in(dest), std::vector<std::string>{"rt.tar.gz"}) << c.name;
  }
}

// A finished unpack keeps the archive's folder modes, and the next provisioning's wipe
// still removes the whole runtime.
TEST(UnpackReadOnlyFolders, TheArchivesModesComeLastAndTheWipeStillWorks) {
  test::TempDir tmp;
  const fs::path dest = player_runtime(tmp.path(), 3);
  const fs::path archive = dest / "rt.tar.gz";

  EXPECT_EQ(as_player([&] {
              const auto r = platform::extract_archive(archive, dest);
              return r ? std::string("ok") : r.error();
            }),
            "ok");
  for (const char* folder : {"jre", "jre/bin", "jre/lib"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((dest / folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0555u) << folder;
  }
  EXPECT_TRUE(fs::exists(dest / "jre/lib/f2"));

  EXPECT_EQ(as_player([&] {
              auto base = platform::OwnedFolder::open(tmp.path(), false);
              if (!base) return base.error();
              const auto r = base->remove_tree("jre-21");
              return r ? std::string("ok") : r.error();
            }),
            "ok");
  EXPECT_FALSE(fs::exists(dest));
}

// Another local process keeps swapping a runtime sub-folder for a link to a folder
// outside while the unpack runs: nothing ever lands outside.
TEST(UnpackConfined, ASubFolderSwappedForALinkLandsNothingOutside) {
  constexpr int kRounds = 20;
  for (auto format : {FixtureFormat::Zip, FixtureFormat::TarGz}) {
    test::TempDir tmp;
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    const bool zip = format == FixtureFormat::Zip;
    const fs::path archive = tmp.path() / (zip ? "rt.zip" : "rt.tar.gz");
    const std::string top = zip ? "top/" : "";
    std::vector<FixtureEntry> entries = {{FixtureEntry::Dir, top + "sub/", "", 0755},
                                         {FixtureEntry::Dir, top + "sub/deeper/", "", 0755}};
    for (int i = 0; i < 100; ++i) {
      entries.push_back({FixtureEntry::File, top + "sub/f" + std::to_string(i), "data", 0644});
      entries.push_back({FixtureEntry::File, top + "sub/deeper/g" + std::to_string(i), "data", 0644});
    }
    test::write_archive(archive, format, entries);

    for (int round = 0; round < kRounds; ++round) {
      const fs::path dest = tmp.path() / ("jre-" + std::to_string(round));
      fs::create_directories(dest / "sub");
      const fs::path sub = dest / "sub", moved = dest / "sub.moved";
      std::atomic<bool> stop{false};
      std::thread racer([&] {
        while (!stop.load()) {
          if (::rename(sub.c_str(), moved.c_str()) != 0) continue;
          (void)!::symlink(outside.c_str(), sub.c_str());
          (void)!::unlink(sub.c_str());
          (void)!::rename(moved.c_str(), sub.c_str());
        }
      });
      (void)platform::extract_archive(archive, dest);  // refused or not: both are fine
      stop.store(true);
      racer.join();
      EXPECT_TRUE(fs::is_empty(outside)) << (zip ? "zip" : "tar.gz") << " round " << round;
      if (!fs::is_empty(outside)) break;
    }
  }
}

}  // namespace
}  // namespace vella
