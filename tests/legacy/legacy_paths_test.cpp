// Which destination folders the import accepts, and how paths are compared.

#include "legacy_fixture.hpp"
#include "upkeep/legacy_paths.hpp"

namespace vella::upkeep {
namespace {

namespace fs = std::filesystem;

TEST(LegacyPathsTest, DestinationChecks) {
  test::LegacyTrees trees;
  fs::create_directories(trees.game());
  fs::create_directories(trees.second_root());
  const auto at = legacy_locations();
  ASSERT_TRUE(at.has_value());
  const std::string home = trees.home().string();
  const std::string base = trees.base().string();
  const std::string upper_root = base + "/VELLAQUINT//";

  struct Case {
    std::string dest;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases{
      {"", "Не указана папка назначения"},
      {" \t\u3000 ", "Не указана папка назначения"},
      {"games/event", "Укажите папку внутри пользовательского каталога"},
      {"/", "Укажите папку внутри пользовательского каталога"},
      {"/home", "Укажите папку внутри пользовательского каталога"},
      {"//.//home/./", "Укажите папку внутри пользовательского каталога"},
      {"/mnt", "Укажите папку внутри пользовательского каталога"},
      {"mnt/games/event", "Укажите папку внутри пользовательского каталога"},
      // Another disk, outside the home folder.
      {"/mnt/games", ""},
      {"/mnt/games/event", ""},
      {"/opt/games/event", ""},
      {"/media/player/disk/event", ""},
      {home + "/../elsewhere/x", ""},
      {at->first_root.string(), "Выберите другую папку назначения"},
      {upper_root, ""},  // another folder: names differ by case here
      {home + "/missing/../../../outside/games", ""},
      {home + "/missing/../games/event", ""},
      {at->first_root.string() + "/updates/Ostrel/deeper", "Выберите другую папку назначения"},
      {at->first_root.string() + "/not/yet/made", "Выберите другую папку назначения"},
      {at->second_root.string(), "Выберите другую папку назначения"},
      {base, "Выберите другую папку назначения"},  // holds the game folder
      {base + "/VellaquintGames", ""},          // a sibling that shares a prefix
      {base + "/QuillonX/event", ""},
      {"  " + home + "/games/event  ", ""},
      {home, "Выберите другую папку назначения"},  // holds the base, so the game folder too
  };
  for (const auto& c : cases) {
    std::string error;
    const auto got = check_destination(c.dest, *at, &error);
    EXPECT_EQ(got.has_value(), c.error.empty()) << c.dest;
    EXPECT_EQ(error, c.error) << c.dest;
  }
}

TEST(LegacyPathsTest, WithinComparesWholeNames) {
  test::TempDir dir;
  const fs::path root = dir.path() / "Vellaquint";
  fs::create_directories(root / "sub");
  fs::create_directories(dir.path() / "VellaquintGames");
  fs::create_directory_symlink(root / "sub", dir.path() / "alias");
  EXPECT_TRUE(path_within(root, root));
  EXPECT_TRUE(path_within(root / "sub", root));
  EXPECT_FALSE(path_within(dir.path() / "VELLAQUINT" / "SUB" / "", root));  // case tells names apart
  EXPECT_TRUE(path_within(dir.path() / "missing" / ".." / "Vellaquint" / "sub", root));
  EXPECT_FALSE(path_within(root / "missing" / ".." / ".." / "VellaquintGames", root));
  EXPECT_TRUE(path_within(dir.path() / "alias" / "new", root));  // links resolved
  EXPECT_TRUE(path_within(root / "a" / "b" / "c", root));       // nearest existing folder
  EXPECT_FALSE(path_within(dir.path() / "VellaquintGames", root));
  EXPECT_FALSE(path_within(dir.path() / "Vellaquint2" / "x", root));
  EXPECT_FALSE(path_within(root, root / "sub"));
  EXPECT_EQ(normalize_path_for_compare(root / "x" / "Y" / ""), normalize_path_for_compare(root) + "/x/Y");
}

}  // namespace
}  // namespace vella::upkeep
