#include "sync/pack_dir.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using vella::sync::resolve_pack_dir;
using vella::sync::safe_pack_folder_name;

namespace {

TEST(PackDir, FolderNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"  techno\t", "techno"},
      {"/\\techno//", "techno"},
      {"\u00a0magic-1.20\u3000", "magic-1.20"},
      {"/ x /", " x "},  // white space trimmed first; what the separators expose stays
      {"", "_"},
      {"   ", "_"},
      {".", "__"},
      {"..", "___"},
      {"a/b.c", "_a_b_c"},
      {"C:evil", "_C_evil"},
      {"x\\y", "_x_y"},
      {"v1.2.3", "v1.2.3"},
      {"Modes", "Modes-mode"},
      {"ASSETS", "ASSETS-mode"},
      {"prefs.JSON", "prefs.JSON-mode"},
      {"session.json", "session.json-mode"},
      {"settings.json", "settings.json-mode"},
      {"assets1", "assets1"},
      {std::string("..\0x", 4), "____x"},  // the system reads the name only up to the NUL
      {std::string("techno\0", 7), "_techno_"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_pack_folder_name(in), out) << '"' << in << '"';
}

TEST(PackDir, MigratesOldLayoutAndRemovesEmptyModes) {
  vella::test::TempDir tmp;
  const fs::path root = tmp.path();
  fs::create_directories(root / "modes" / "techno" / "mods");
  std::ofstream(root / "modes" / "techno" / "mods" / "a.jar") << "jar";
  EXPECT_EQ(resolve_pack_dir(root, "techno"), root / "techno");
  EXPECT_TRUE(fs::exists(root / "techno" / "mods" / "a.jar"));
  EXPECT_FALSE(fs::exists(root / "modes"));
}

TEST(PackDir, KeepsNonEmptyModesAndExistingFolder) {
  vella::test::TempDir tmp;
  const fs::path root = tmp.path();
  fs::create_directories(root / "modes" / "a");
  fs::create_directories(root / "modes" / "b");
  fs::create_directories(root / "b");
  resolve_pack_dir(root, "a");
  EXPECT_TRUE(fs::is_directory(root / "a"));
  EXPECT_TRUE(fs::is_directory(root / "modes"));
  resolve_pack_dir(root, "b");  // present already: the old folder stays
  EXPECT_TRUE(fs::is_directory(root / "modes" / "b"));
}

TEST(PackDir, MigrationLeavesLinksAndFilesAlone) {
  vella::test::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  // "modes" is a link to a folder elsewhere: its pack is carried over, the link stays.
  fs::create_directories(tmp.path() / "elsewhere" / "a");
  fs::create_directories(root);
  fs::create_directory_symlink(tmp.path() / "elsewhere", root / "modes");
  resolve_pack_dir(root, "a");
  EXPECT_TRUE(fs::is_directory(root / "a"));
  EXPECT_TRUE(fs::is_symlink(root / "modes"));
  // An old entry that is a file is not a pack folder.
  fs::remove(root / "modes");
  fs::create_directories(root / "modes");
  std::ofstream(root / "modes" / "b") << "file";
  resolve_pack_dir(root, "b");
  EXPECT_FALSE(fs::exists(root / "b"));
  // A dangling link where the pack folder goes counts as present: nothing is moved.
  fs::create_directories(root / "modes" / "c");
  fs::create_symlink("nowhere", root / "c");
  resolve_pack_dir(root, "c");
  EXPECT_TRUE(fs::is_directory(root / "modes" / "c"));
}

TEST(PackDir, MissingFolderIsNotCreated) {
  vella::test::TempDir tmp;
  EXPECT_EQ(resolve_pack_dir(tmp.path(), "classic"), tmp.path() / "classic");
  EXPECT_FALSE(fs::exists(tmp.path() / "classic"));
}

}  // namespace
