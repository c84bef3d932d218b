// The confined-folder seam against hostile folder shapes.

#include "platform/owned_folder.hpp"
#include "support/descriptor_limit.hpp"
#include "support/hostile_folder.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <functional>
#include <latch>
#include <thread>

namespace vella {
namespace {

namespace fs = std::filesystem;
using platform::OwnedFolder;

// One hostile folder shape. prepare builds it under the pack root and beside it, act performs one
// OwnedFolder call, ok and error_part give the expected outcome, and check may inspect both trees
// afterwards. check may be left empty, since run_case calls it only when it is set.
struct Case {
  const char* name;
  std::function<void(const fs::path& root, const fs::path& outside)> prepare;
  std::function<std::expected<void, std::string>(const OwnedFolder&)> act;
  bool ok;
  const char* error_part;  // a part of the error text, when refused
  std::function<void(const fs::path& root, const fs::path& outside)> check;
};

// Every write case stores the same text "new", so a check can tell the written file apart from
// anything fill_outside left.
std::expected<void, std::string> write(const OwnedFolder& f, const char* rel) { return f.write_file(rel, "new"); }

// With links kept inside, a folder link that leads outside refuses the call and the error names
// that part. A link standing at the last part of the path is replaced rather than followed.
const Case kCases[] = {
    {"link mid-path to outside",
     [](auto& root, auto& out) { fs::create_directory_symlink(out, root / "mods"); },
     [](auto& f) { return write(f, "mods/reg.jar"); }, false, "mods leads outside", {}},
    {"relative link climbing out",
     [](auto& root, auto& out) { fs::create_directory_symlink("../" + out.filename().string(), root / "mods"); },
     [](auto& f) { return write(f, "mods/reg.jar"); }, false, "mods leads outside", {}},
    {"dot-dot in the path", [](auto&, auto&) {}, [](auto& f) { return write(f, "a/../../out/file"); }, false,
     "leads outside", {}},
    {"link at the last part",
     [](auto& root, auto& out) { fs::create_symlink(out / "file", root / "file"); },
     [](auto& f) { return write(f, "file"); }, true, "",
     [](auto& root, auto&) {
       // The link itself is gone, replaced by a regular file holding "new". The outside file it
       // named stays unchanged, which run_case's snapshot comparison confirms.
       EXPECT_FALSE(fs::is_symlink(root / "file"));
       EXPECT_EQ(test::read_text(root / "file"), "new");
     }},
    {"FIFO at the file's name", [](auto& root, auto&) { test::make_fifo(root / "f"); },
     [](auto& f) { return write(f, "f"); }, true, "",
     [](auto& root, auto&) { EXPECT_EQ(test::read_text(root / "f"), "new"); }},
    {"FIFO at the old part name", [](auto& root, auto&) { test::make_fifo(root / "f.part"); },
     [](auto& f) { return write(f, "f"); }, true, "",
     [](auto& root, auto&) {
       // The FIFO at f.part is neither opened nor removed; it is still a FIFO after the write
       // succeeds.
       EXPECT_EQ(fs::status(root / "f.part").type(), fs::file_type::fifo);
       EXPECT_EQ(test::read_text(root / "f"), "new");
     }},
    {"player's f.part beside f", [](auto& root, auto&) { test::write_text(root / "f.part", "mine"); },
     [](auto& f) { return write(f, "f"); }, true, "",
     [](auto& root, auto&) { EXPECT_EQ(test::read_text(root / "f.part"), "mine"); }},
    {"relative link that stays inside",
     [](auto& root, auto&) {
       // The target "real/sub" is relative to the link's own folder, so it resolves to a folder
       // under root and the write is let through to real/sub.
       fs::create_directories(root / "real/sub");
       fs::create_directory_symlink("real/sub", root / "mods");
     },
     [](auto& f) { return write(f, "mods/a.jar"); }, true, "",
     [](auto& root, auto&) { EXPECT_EQ(test::read_text(root / "real/sub/a.jar"), "new"); }},
    {"absolute link that stays inside",
     [](auto& root, auto&) {
       fs::create_directories(root / "real");
       // canonical(root) names root by its resolved path, so the absolute target leads inside even
       // if the temp folder's path contains links. The case shows that an absolute link is
       // accepted when it leads inside.
       fs::create_directory_symlink(fs::canonical(root) / "real", root / "mods");
     },
     [](auto& f) { return write(f, "mods/a.jar"); }, true, "",
     [](auto& root, auto&) { EXPECT_EQ(test::read_text(root / "real/a.jar"), "new"); }},
    {"remove through a link out",
     [](auto& root, auto& out) { fs::create_directory_symlink(out, root / "mods"); },
     [](auto& f) { return f.remove("mods/reg.jar"); }, false, "mods leads outside", {}},
    {"remove a link at the last part",
     [](auto& root, auto& out) { fs::create_symlink(out / "file", root / "file"); },
     [](auto& f) { return f.remove("file"); }, true, "",
     [](auto& root, auto&) { EXPECT_FALSE(fs::exists(fs::symlink_status(root / "file"))); }},
    {"move out through a link",
     [](auto& root, auto& out) {
       // a.jar is inside, so the refusal can only come from the destination's link.
       test::write_text(root / "a.jar", "pack");
       fs::create_directory_symlink(out, root / "mods");
     },
     [](auto& f) { return f.rename("a.jar", "mods/reg.jar", true); }, false, "mods leads outside", {}},
    {"move in through a link",
     [](auto& root, auto& out) { fs::create_directory_symlink(out, root / "mods"); },
     [](auto& f) { return f.rename("mods/opt.jar", ".optional_off/mods/opt.jar", true); }, false,
     "mods leads outside", {}},
    {"read a FIFO", [](auto& root, auto&) { test::make_fifo(root / "session.json"); },
     [](auto& f) -> std::expected<void, std::string> {
       // The 1024-byte limit does not matter here. Only the error is kept, so the content is
       // dropped to fit act's signature.
       auto r = f.read_file("session.json", 1024);
       if (!r) return std::unexpected(r.error());
       return {};
     },
     false, "not a regular file", {}},
    {"read through a link at the last part",
     [](auto& root, auto& out) { fs::create_symlink(out / "file", root / "session.json"); },
     [](auto& f) -> std::expected<void, std::string> {
       // Error 40 is ELOOP on Linux. The read reports it for the link at the last part instead of
       // reading what the link names.
       auto r = f.read_file("session.json", 1024);
       if (!r) return std::unexpected(r.error());
       return {};
     },
     false, "(os error 40)", {}},
};

// A pack folder, and an outside folder filled with files the case must leave as they are.
struct Scene {
  // fill_outside seeds the outside folder, so run_case has something whose snapshot would change
  // if a case reached it.
  Scene() {
    fs::create_directories(root);
    fs::create_directories(outside);
    test::fill_outside(outside);
  }
  // tmp must be declared before root and outside, because members are initialised in declaration
  // order and both of their initialisers call tmp.path().
  test::TempDir tmp;
  fs::path root = tmp.path() / "pack";
  fs::path outside = tmp.path() / "out";
};

// Runs one case in a fresh scene. Where links are kept inside, nothing outside may
// change at all; either way no temporary file is left behind, whatever happened.
void run_case(const Case& c, platform::FolderLinks links) {
  // All cases run inside one test, so the trace tags each failure with its case name.
  SCOPED_TRACE(c.name);
  const Scene scene;
  const fs::path& root = scene.root;
  const fs::path& outside = scene.outside;
  c.prepare(root, outside);
  // The snapshot is taken after prepare, so links the case made itself are part of the baseline.
  const auto before = test::snapshot_tree(outside);

  // The folder is opened only after prepare, so it meets the hostile shapes already in place.
  auto folder = OwnedFolder::open(root, false, links);
  ASSERT_TRUE(folder) << folder.error();
  const auto r = c.act(*folder);
  EXPECT_EQ(r.has_value(), c.ok) << (r ? std::string("ok") : r.error());
  if (!r) {
    // This runs only on failure. For an ok case that fails unexpectedly, error_part is "" and find
    // returns 0, so only the check above reports it.
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
  if (c.check) c.check(root, outside);
  // Followed cases write outside on purpose, so the outside tree must stay unchanged only under
  // stay_inside.
  if (links == platform::FolderLinks::stay_inside) {
    EXPECT_EQ(test::snapshot_tree(outside), before);
  }
  // recursive_directory_iterator does not descend into directory links by default, so the outside
  // folder is scanned on its own. Both failed and successful calls must leave no temporary name.
  for (const auto& dir : {root, outside})
    for (const auto& e : fs::recursive_directory_iterator(dir))
      EXPECT_FALSE(platform::is_temp_name(e.path().filename().string())) << e.path();
}

// Each case gets a fresh Scene, so no case sees another's leftovers.
TEST(OwnedFolderTest, HostileShapesNeverReachOutside) {
  for (const Case& c : kCases) run_case(c, platform::FolderLinks::stay_inside);
}

// A folder whose links only the player makes (a pack, the assets): a folder link is
// followed wherever it leads, while the path itself stays confined and the last part is
// never followed.
const Case kFollowedCases[] = {
    {"link mid-path to outside",
     [](auto& root, auto& out) { fs::create_directory_symlink(out, root / "mods"); },
     [](auto& f) { return write(f, "mods/reg.jar"); }, true, "",
     [](auto& root, auto& out) {
       // The mods link survives the write, and the file lands in the folder the link leads to.
       EXPECT_TRUE(fs::is_symlink(root / "mods"));
       EXPECT_EQ(test::read_text(out / "reg.jar"), "new");
     }},
    {"relative link climbing out, new folders made there",
     [](auto& root, auto& out) { fs::create_directory_symlink("../" + out.filename().string(), root / "mods"); },
     [](auto& f) { return write(f, "mods/sub/a.jar"); }, true, "",
     [](auto&, auto& out) { EXPECT_EQ(test::read_text(out / "sub" / "a.jar"), "new"); }},
    {"link at the last part inside the linked folder",
     [](auto& root, auto& out) {
       fs::create_directory_symlink(out, root / "mods");
       fs::create_symlink(out / "file", out / "link.jar");
     },
     [](auto& f) { return write(f, "mods/link.jar"); }, true, "",
     [](auto&, auto& out) {
       // The link at the last part is replaced even inside a followed folder.
       EXPECT_FALSE(fs::is_symlink(out / "link.jar"));
       EXPECT_EQ(test::read_text(out / "link.jar"), "new");
       // The link's target still holds the text fill_outside wrote, so the write replaced the link
       // rather than writing through it.
       EXPECT_EQ(test::read_text(out / "file"), "outside file");
     }},
    {"remove through the link",
     [](auto& root, auto& out) { fs::create_directory_symlink(out, root / "mods"); },
     [](auto& f) { return f.remove("mods/reg.jar"); }, true, "",
     [](auto&, auto& out) { EXPECT_FALSE(fs::exists(out / "reg.jar")); }},
    {"dot-dot in the path", [](auto&, auto&) {}, [](auto& f) { return write(f, "a/../../out/file"); }, false,
     "leads outside", {}},
    {"dot-dot after a link", [](auto& root, auto& out) { fs::create_directory_symlink(out, root / "mods"); },
     [](auto& f) { return write(f, "mods/../../out/file"); }, false, "leads outside", {}},
    {"absolute path", [](auto&, auto&) {}, [](auto& f) { return write(f, "/tmp/x"); }, false, "leads outside", {}},
    {"dangling folder link",
     [](auto& root, auto& out) { fs::create_directory_symlink(out / "none", root / "mods"); },
     [](auto& f) { return write(f, "mods/a.jar"); }, false, "(os error 2)",
     [](auto&, auto& out) { EXPECT_FALSE(fs::exists(out / "none")); }},
    {"link loop", [](auto& root, auto&) { fs::create_directory_symlink("loop", root / "loop"); },
     [](auto& f) { return write(f, "loop/a.jar"); }, false, "(os error 40)", {}},
};

TEST(OwnedFolderTest, FollowedLinksLeadAnywhereButThePathStaysConfined) {
  for (const Case& c : kFollowedCases) run_case(c, platform::FolderLinks::followed);
}

// A path of hundreds of parts is walked holding a few descriptors, not one per part.
TEST(OwnedFolderTest, DeepPathHoldsFewDescriptors) {
  // 300 parts of "d/" and then "../e" make a path that steps back one level and ends at 299 d
  // folders plus e. It stays within root, so it is accepted.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "d/";
  deep += "../e";
  // Both link policies must walk the deep path with few descriptors.
  for (const auto links : {platform::FolderLinks::stay_inside, platform::FolderLinks::followed}) {
    test::TempDir tmp;
    auto folder = OwnedFolder::open(tmp.path(), false, links);
    ASSERT_TRUE(folder);
    std::expected<void, std::string> made, written;
    // The calls run under test::with_few_descriptors, so holding one descriptor per part would
    // make them fail.
    test::with_few_descriptors([&] {
      made = folder->make_dirs(deep);
      written = folder->write_file(deep + "/f", "x");
    });
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(written) << written.error();
  }
}

TEST(OwnedFolder, TempIsExclusiveRegularAndGoneOnDiscard) {
  test::TempDir tmp;
  auto folder = OwnedFolder::open(tmp.path(), false);
  ASSERT_TRUE(folder);
  fs::path temp_path;
  {
    // The parent folders a/b do not exist beforehand.
    auto t = folder->create_temp("a/b/file", 0600);
    ASSERT_TRUE(t) << t.error();
    temp_path = t->path();
    EXPECT_TRUE(platform::is_temp_name(temp_path.filename().string()));
    // lstat rather than stat, so a link at the temp name would show as a link and not as its
    // target.
    struct stat st {};
    ASSERT_EQ(::lstat(temp_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The data is written but never committed.
    ASSERT_TRUE(t->write("partial"));
  }
  // t left scope without a commit, so its file is removed and the destination never appears.
  EXPECT_FALSE(fs::exists(temp_path));
  EXPECT_FALSE(fs::exists(tmp.path() / "a/b/file"));
}

// A chain of 1,000 folders, read-only all the way down as some runtimes ship theirs,
// with files on the way and a link out at the bottom: remove_tree takes it all, leaves
// what the link leads to and holds a few descriptors, not one per level.
TEST(OwnedFolder, RemoveTreeTakesAThousandDeepChain) {
  test::TempDir tmp;
  const fs::path outside = tmp.path() / "out";
  fs::create_directories(outside);
  test::fill_outside(outside);
  const auto before = test::snapshot_tree(outside);
  const fs::path root = tmp.path() / "runtime";
  // levels[0] is root/chain and each later level adds one "d", giving 1000 folders.
  std::vector<fs::path> levels{root / "chain"};
  for (int i = 1; i < 1000; ++i) levels.push_back(levels.back() / "d");
  fs::create_directories(root);
  for (const auto& level : levels) fs::create_directory(level);
  // Files are placed at i = 0, 100, …, 900, so ten levels hold one.
  for (std::size_t i = 0; i < levels.size(); i += 100) test::write_text(levels[i] / "f", "x");
  fs::create_directory_symlink(outside, levels.back() / "out");
  // chmod comes last, because a 0555 folder accepts no new entries. remove_tree must therefore
  // cope with folders it cannot write to.
  for (const auto& level : levels) ASSERT_EQ(::chmod(level.c_str(), 0555), 0);
  auto folder = OwnedFolder::open(root, false);
  ASSERT_TRUE(folder) << folder.error();

  std::expected<void, std::string> r;
  test::with_few_descriptors([&] { r = folder->remove_tree("chain"); });

  EXPECT_TRUE(r) << r.error();
  // symlink_status makes a leftover dangling link count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "chain")));
  // The link at the bottom is removed as a link; nothing it leads to changes.
  EXPECT_EQ(test::snapshot_tree(outside), before);
}

// judge_tree goes 64 folders deep and no further, naming where it stopped; a link back up
// the tree, which a game folder follows, is walked once.
TEST(OwnedFolder, JudgeTreeIsBoundedInDepthAndEndsOnALoop) {
  test::TempDir tmp;
  const fs::path root = tmp.path() / "pack";
  fs::path deepest = root;
  for (int i = 0; i < 64; ++i) deepest /= "d";
  fs::create_directories(deepest);
  // The link back points to root. A walk that followed it again and again would never end, so the
  // first pass must finish.
  fs::create_directory_symlink(root, root / "d" / "back");
  auto pack = OwnedFolder::open(root, false, platform::FolderLinks::followed, platform::FolderReader::game);
  ASSERT_TRUE(pack) << pack.error();
  // An empty path judges the root itself.
  auto judged = pack->judge_tree("");
  EXPECT_TRUE(judged) << judged.error();

  // Adding a 65th level makes the walk stop at the 64th, which the error names by its resolved
  // path.
  fs::create_directory(deepest / "d");
  judged = pack->judge_tree("");
  ASSERT_FALSE(judged);
  EXPECT_EQ(judged.error(), fs::canonical(deepest).string() + ": too deep to check (more than 64 folders)");
}

// A folder below that others may enter but the player cannot list is named with the
// system's reason: the walk cannot say what is in it.
TEST(OwnedFolder, JudgeTreeNamesAFolderItCannotList) {
  const auto player = test::nameless_user();
  // nameless_user is empty when no other user can be played, so the test is skipped.
  if (!player) GTEST_SKIP() << "needs root to play as another user";
  test::TempDir tmp;
  const fs::path root = tmp.path() / "pack";
  fs::create_directories(root / "mods" / "sealed");
  ASSERT_TRUE(test::give_tree_to(root, *player));
  // With mode 0311 the owner may write to and enter the folder but not list it, while group and
  // others may only enter.
  ASSERT_EQ(::chmod((root / "mods" / "sealed").c_str(), 0311), 0);
  // text_as_user runs the lambda as the player and hands back the text it returned.
  const std::string error = test::text_as_user(*player, [&] {
    auto pack = OwnedFolder::open(root, false, platform::FolderLinks::followed, platform::FolderReader::game);
    if (!pack) return pack.error();
    auto judged = pack->judge_tree("");
    return judged ? std::string("passed") : judged.error();
  });
  EXPECT_EQ(error, fs::canonical(root / "mods" / "sealed").string() + ": Permission denied (os error 13)");
}

TEST(OwnedFolder, CommitWithoutReplaceKeepsWhatIsThere) {
  test::TempDir tmp;
  test::write_text(tmp.path() / "f", "old");
  auto folder = OwnedFolder::open(tmp.path(), false);
  ASSERT_TRUE(folder);
  auto t = folder->create_temp("f");
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->write("new"));
  // f already exists, so commit_no_replace must refuse with EEXIST, error 17.
  auto c = t->commit_no_replace();
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().find("os error 17"), std::string::npos) << c.error();
  EXPECT_EQ(test::read_text(tmp.path() / "f"), "old");
  // t is still alive here, so a count of one entry shows that the temporary is gone after the
  // failed commit itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// Launchers taking over the same FIFO at the lock's name at once: one of them holds the
// lock, the others find it held; never two holders.
TEST(FolderLockRace, TakingOverTheSameEntryNeverGivesTwoHolders) {
  // Each round recreates the FIFO at the lock name and releases four threads at once through the
  // latch. Over 1500 rounds, overlapping holders would very likely be seen at least once.
  constexpr int kRacers = 4;
  test::TempDir tmp;
  auto folder = OwnedFolder::open(tmp.path(), false);
  ASSERT_TRUE(folder) << folder.error();
  const fs::path name = ".vq:sync.lock";
  int both_held = 0, one_held = 0;
  for (int round = 0; round < 1500; ++round) {
    std::error_code ec;
    // The error_code overload keeps the first round, which has no entry yet, from throwing.
    fs::remove(tmp.path() / name, ec);
    ASSERT_EQ(::mkfifo((tmp.path() / name).c_str(), 0644), 0);
    std::latch start(kRacers);
    std::atomic<int> holders{0}, max_holders{0}, tried{0};
    auto racer = [&] {
      start.arrive_and_wait();
      // Found held by another: that is the answer, no need to wait it out.
      auto lock = platform::FolderLock::acquire(*folder, name, [] { return true; }, "busy");
      if (lock) {
        const int now = holders.fetch_add(1) + 1;
        int seen = max_holders.load();
        // This raises max_holders to now unless another thread already stored a value at least as
        // large. compare_exchange_weak reloads seen when it fails, and it may fail spuriously, so
        // it is retried in a loop.
        while (now > seen && !max_holders.compare_exchange_weak(seen, now)) {
        }
      }
      tried.fetch_add(1);
      // Held until every attempt has ended, so a second holder is seen.
      while (lock && tried.load() < kRacers) std::this_thread::yield();
      // The count drops only after every racer has tried, so any two holders in a round overlap in
      // holders.
      if (lock) holders.fetch_sub(1);
    };
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i) racers.emplace_back(racer);
    for (auto& t : racers) t.join();
    if (max_holders.load() > 1) ++both_held;
    // A round where no racer took the lock counts in neither tally.
    if (max_holders.load() == 1) ++one_held;
  }
  EXPECT_EQ(both_held, 0);
  EXPECT_GT(one_held, 0);  // the rounds really raced for one lock
}

}  // namespace
}  // namespace vella
