// Moving files, the optional-files list, switching optional files in and out of
// ".optional_off", and the prune.

#include "sync/move_file.hpp"
#include "sync/optional_files.hpp"

#include "platform/files.hpp"
#include "support/hostile_folder.hpp"
#include "support/temp_dir.hpp"
#include "sync_fixtures.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace vella::sync {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file;
using test::write_file;

// Scoped guard: the constructor passes the errno to platform::inject_rename_failure, and the
// destructor passes 0, so an assertion that ends a test early still clears the injection.
struct RenameFailure {
  explicit RenameFailure(int err) { platform::inject_rename_failure(err); }
  ~RenameFailure() { platform::inject_rename_failure(0); }
};

// Runs the same moves twice, once with plain renames and once with every rename failing as EXDEV,
// which sends move_file down its copy-and-delete path; both runs must leave the same tree.
TEST(MoveFile, RenameOrCopyGiveTheSameOutcome) {
  for (const bool rename_fails : {false, true}) {
    SCOPED_TRACE(rename_fails ? "copy and delete" : "rename");
    // Held in an optional so the injection lives only in the second pass and ends with that
    // iteration's scope.
    std::optional<RenameFailure> exdev;
    if (rename_fails) exdev.emplace(EXDEV);
    test::TempDir tmp;
    auto folder = platform::OwnedFolder::open(tmp.path(), false);
    ASSERT_TRUE(folder);
    // New folders on the way.
    write_file(tmp.path() / "a.jar", "A");
    ASSERT_TRUE(move_file(*folder, "a.jar", fs::path("x") / "y" / "a.jar"));
    EXPECT_FALSE(fs::exists(tmp.path() / "a.jar"));
    EXPECT_EQ(read_file(tmp.path() / "x" / "y" / "a.jar"), "A");
    // Over an existing file.
    write_file(tmp.path() / "b.jar", "new");
    write_file(tmp.path() / "x" / "b.jar", "old and longer");
    // The old destination file is longer than the new one, so reading back exactly "new" shows the
    // file is replaced whole, with no old tail left behind.
    ASSERT_TRUE(move_file(*folder, "b.jar", fs::path("x") / "b.jar"));
    EXPECT_FALSE(fs::exists(tmp.path() / "b.jar"));
    EXPECT_EQ(read_file(tmp.path() / "x" / "b.jar"), "new");
  }
}

TEST(MoveFile, FailureTexts) {
  RenameFailure exdev(EXDEV);
  test::TempDir tmp;
  auto folder = platform::OwnedFolder::open(tmp.path(), false);
  ASSERT_TRUE(folder);
  const fs::path missing = tmp.path() / "missing.jar";
  const fs::path dst = tmp.path() / "out" / "m.jar";
  auto r = move_file(*folder, "missing.jar", fs::path("out") / "m.jar");
  ASSERT_FALSE(r);
  // Shape of the text: absolute source and destination joined by " -> ", then the OS message and
  // its errno (ENOENT is 2).
  EXPECT_EQ(r.error(), missing.string() + " -> " + dst.string() + ": No such file or directory (os error 2)");

  // The destination's folder cannot be made: a file stands in its way.
  write_file(tmp.path() / "src.jar", "s");
  write_file(tmp.path() / "block", "");
  r = move_file(*folder, "src.jar", fs::path("block") / "src.jar");
  ASSERT_FALSE(r);
  // When the destination's parent cannot be made, only the blocking path is named and the source
  // is left where it was.
  EXPECT_EQ(r.error(), (tmp.path() / "block").string() + ": Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(tmp.path() / "src.jar"));

  // The source cannot be deleted after the copy: both copies stay.
  write_file(tmp.path() / "ro" / "s.jar", "s");
  ::chmod((tmp.path() / "ro").c_str(), 0555);
  std::expected<void, std::string> locked;
  // run_obeying_permissions reports whether root's permission bypass could be dropped; without
  // dropping it, the read-only folder would not stop the delete.
  const bool dropped = test::run_obeying_permissions([&] { locked = move_file(*folder, fs::path("ro") / "s.jar", fs::path("out") / "m.jar"); });
  ::chmod((tmp.path() / "ro").c_str(), 0755);
  if (!dropped) GTEST_SKIP() << "running as root and the permission-bypassing capabilities cannot be dropped";
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), (tmp.path() / "ro" / "s.jar").string() + ": Permission denied (os error 13)");
  // The copy has already landed when the delete fails, and it is not rolled back, so the file now
  // exists twice.
  EXPECT_EQ(read_file(dst), "s");
  EXPECT_TRUE(fs::exists(tmp.path() / "ro" / "s.jar"));
}

// optional_extras_json keeps, in manifest order, only entries whose extra is the boolean true and
// whose path survives sanitizing, so the string "true", the ".." path and the plain entry drop
// out.
TEST(OptionalExtras, ListFromTheManifest) {
  const BuildManifest m{json::parse(R"({"entries":[
    {"path":"mods/JEI.jar","extra":true,"bytes":10},
    {"path":"\\mods\\map.jar","extra":true,"label":"  Minimap  ","about":" shows the map ","bytes":-5},
    {"path":"mods/Shader.JAR","extra":true,"label":"   ","bytes":2.5},
    {"path":"mods/x.jar","extra":"true"},
    {"path":"mods/../evil.jar","extra":true},
    {"path":"a.jar","extra":true,"about":7},
    {"path":"mods/plain.jar"}
  ]})")};
  // The path is given in normal form. A label is trimmed, and a blank or absent label falls back
  // to the file name with ".jar" cut off, while ".JAR" is kept. about is copied untrimmed, and a
  // non-string value becomes "". bytes stays only as a non-negative integer, so -5 and 2.5 both
  // give 0.
  EXPECT_EQ(optional_extras_json(m), json::parse(R"([
    {"description":"","name":"JEI","path":"mods/JEI.jar","size":10},
    {"description":" shows the map ","name":"Minimap","path":"mods/map.jar","size":0},
    {"description":"","name":"Shader.JAR","path":"mods/Shader.JAR","size":0},
    {"description":"","name":"a","path":"a.jar","size":0}])"));
  EXPECT_EQ(optional_extras_json(BuildManifest{json::parse(R"({"entries":[{"path":"a"}]})")}), json::array());
}

// The pack is tmp/techno, with tmp passed as the root; off() holds switched-off files under their
// same relative paths.
class PackFolderTest : public ::testing::Test {
 protected:
  fs::path pack() const { return tmp.path() / "techno"; }
  fs::path off() const { return pack() / ".optional_off"; }
  test::TempDir tmp;
};

// Each row builds a fresh tree and runs one switch. It checks the content of each listed file and
// which files are gone. outside.txt, one level above the pack, must stay as it was and must never
// show up in the off folder.
TEST_F(PackFolderTest, SwitchOptionalFiles) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // relative to the pack folder
    std::vector<std::string> disable, restore;
    std::vector<std::pair<std::string, std::string>> after;  // files that must then hold this content
    std::vector<std::string> gone;
  };
  // A restore overwrites a live copy of the same file. Names that are already off, missing, naming
  // a folder, or climbing out of the pack are skipped, and the run still succeeds. Leading slashes
  // and backslashes are stripped before the lookup.
  const Case cases[] = {
      {"disable creates the off folders", {{"mods/a.jar", "A"}}, {"mods/a.jar"}, {},
       {{".optional_off/mods/a.jar", "A"}}, {"mods/a.jar"}},
      {"restore replaces the file in place", {{".optional_off/mods/a.jar", "off"}, {"mods/a.jar", "on"}}, {},
       {"mods/a.jar"}, {{"mods/a.jar", "off"}}, {".optional_off/mods/a.jar"}},
      {"already disabled: nothing to move", {{".optional_off/mods/a.jar", "A"}}, {"mods/a.jar"}, {},
       {{".optional_off/mods/a.jar", "A"}}, {}},
      {"missing files and folders are passed over", {{"mods/dir/x", "x"}}, {"mods/none.jar", "mods/dir"}, {"gone.jar"},
       {{"mods/dir/x", "x"}}, {}},
      {"leading separators map to the same file", {{"mods/a.jar", "A"}, {"mods/b.jar", "B"}},
       {"//mods/a.jar", "\\\\mods\\b.jar"}, {}, {{".optional_off/mods/a.jar", "A"}, {".optional_off/mods/b.jar", "B"}},
       {"mods/a.jar", "mods/b.jar"}},
      {"items that leave the pack folder are refused", {{"mods/a.jar", "A"}}, {"../outside.txt", "mods/../../x"},
       {"../../outside.txt"}, {{"mods/a.jar", "A"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Wiping all of tmp also resets outside.txt, so one row's leftovers cannot satisfy the next
    // row's checks.
    fs::remove_all(tmp.path());
    fs::create_directories(pack());
    write_file(tmp.path() / "outside.txt", "keep");
    for (const auto& [rel, content] : c.files) write_file(pack() / rel, content);
    ASSERT_TRUE(switch_optional_files(tmp.path(), "techno", c.disable, c.restore));
    for (const auto& [rel, content] : c.after) EXPECT_EQ(read_file(pack() / rel), content) << rel;
    for (const auto& rel : c.gone) EXPECT_FALSE(fs::exists(pack() / rel)) << rel;
    EXPECT_EQ(read_file(tmp.path() / "outside.txt"), "keep");
    EXPECT_FALSE(fs::exists(off() / "outside.txt"));
  }
}

// With EXDEV forced, each move copies and then deletes, so copying onto a folder fails. The run
// stops at its first failed move.
TEST_F(PackFolderTest, FirstFailedMoveEndsTheRun) {
  RenameFailure exdev(EXDEV);
  write_file(pack() / "mods" / "a.jar", "A");
  write_file(pack() / "mods" / "b.jar", "B");
  write_file(off() / "mods" / "c.jar", "C");
  fs::create_directories(off() / "mods" / "b.jar");  // the copy of b cannot land on a folder
  // Disables run before restores: a moves, b fails, and c is never tried.
  auto r = switch_optional_files(tmp.path(), "techno", {"mods/a.jar", "mods/b.jar"}, {"mods/c.jar"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with((pack() / "mods" / "b.jar").string() + " -> " +
                                    (off() / "mods" / "b.jar").string() + ": "))
      << r.error();
  EXPECT_EQ(read_file(off() / "mods" / "a.jar"), "A");  // done before the failure: stays done
  EXPECT_EQ(read_file(pack() / "mods" / "b.jar"), "B");
  EXPECT_EQ(read_file(off() / "mods" / "c.jar"), "C");  // the restore list never ran
}

// What keeps a switch from its folders is named: a file where a folder goes, whichever part
// of the path it stands at (the file itself, which the player can move away), a pack folder
// in which the lock cannot be made.
TEST_F(PackFolderTest, AFolderThatCannotBeHadIsNamed) {
  // Each row puts a plain file where the switch needs a folder, at a different depth. The error
  // must name exactly that file with ENOTDIR (20), and the source must stay put.
  struct Row {
    const char* what;
    fs::path file;     // the file where a folder goes
    bool off_to_pack;  // the switch brings a.jar back rather than switching it off
  };
  const Row rows[] = {
      {"the off folder a file", off(), false},
      {"its mods folder a file", off() / "mods", false},
      {"the pack's mods folder a file, on the way back", pack() / "mods", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(pack());
    // The source sits on the side the switch moves from: the off folder when restoring, the pack's
    // mods folder when disabling.
    const fs::path from = (row.off_to_pack ? off() : pack()) / "mods" / "a.jar";
    write_file(from, "A");
    write_file(row.file, "not a folder");
    auto r = row.off_to_pack ? switch_optional_files(tmp.path(), "techno", {}, {"mods/a.jar"})
                             : switch_optional_files(tmp.path(), "techno", {"mods/a.jar"}, {});
    EXPECT_EQ(r, std::unexpected(row.file.string() + ": Not a directory (os error 20)"));
    EXPECT_EQ(read_file(from), "A");
  }

  fs::remove_all(pack());
  write_file(pack() / "mods" / "a.jar", "A");
  // Removing any leftover lock means the run must create it. In an immutable pack folder that
  // creation fails; set_immutable reports whether this file system allows the flag.
  fs::remove(pack() / ".vq-sync.lock");
  if (!test::set_immutable(pack(), true)) GTEST_SKIP() << "no immutable folders here";
  auto r = switch_optional_files(tmp.path(), "techno", {"mods/a.jar"}, {});
  test::set_immutable(pack(), false);
  // The pack folder itself is named, with EPERM (1), and nothing has moved.
  EXPECT_EQ(r, std::unexpected(pack().string() + ": Operation not permitted (os error 1)"));
  EXPECT_EQ(read_file(pack() / "mods" / "a.jar"), "A");
}

// Listed regular files and links are deleted. Folders under a listed name stay, whether empty or
// not. Names that sanitizing refuses, such as "", "C:/x" and ".." paths, and missing names are
// skipped.
TEST_F(PackFolderTest, PruneDeletesFilesOnly) {
  write_file(pack() / "natives" / "old.dll", "x");
  write_file(pack() / "mods" / "extra.jar", "x");
  write_file(pack() / "mods" / "keep.jar", "x");
  fs::create_directories(pack() / "libraries" / "a.jar" / "inner");  // a folder of a listed name
  fs::create_directories(pack() / "libraries" / "empty.jar");
  write_file(tmp.path() / "outside.jar", "x");
  fs::create_symlink(tmp.path() / "outside.jar", pack() / "link.jar");
  prune_build_files(tmp.path(), "techno",
                    {"natives/old.dll", "\\mods\\extra.jar", "libraries/a.jar", "libraries/empty.jar", "link.jar",
                     "../outside.jar", "mods/../mods/keep.jar", "C:/x", "missing.jar", ""});
  EXPECT_FALSE(fs::exists(pack() / "natives" / "old.dll"));
  EXPECT_FALSE(fs::exists(pack() / "mods" / "extra.jar"));
  EXPECT_TRUE(fs::is_directory(pack() / "libraries" / "a.jar" / "inner"));
  EXPECT_TRUE(fs::is_directory(pack() / "libraries" / "empty.jar"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(pack() / "link.jar")));  // the link goes, not its target
  EXPECT_TRUE(fs::exists(tmp.path() / "outside.jar"));
  // keep.jar survives because any ".." refuses the whole name, even one that would resolve back
  // inside the pack.
  EXPECT_TRUE(fs::exists(pack() / "mods" / "keep.jar"));
  prune_build_files(tmp.path(), "missing-pack", {"a"});  // nothing there, nothing made
  EXPECT_FALSE(fs::exists(tmp.path() / "missing-pack"));
}

}  // namespace
}  // namespace vella::sync
