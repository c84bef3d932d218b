// What the game's start reads from the pack folder (the class path, the skin agent, the
// client jar) is taken as the file check takes it: nothing another local user could have
// put in place reaches the game.

#include "game/game_process.hpp"
#include "game/library_layout.hpp"
#include "platform/owned_folder.hpp"
#include "support/hostile_folder.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vella::game {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> relative_names(const std::vector<fs::path>& paths, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(base).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The pack's `libraries` and the skin agent are the player's links into a shared folder;
// another user has put a folder of jars, a jar, a jar link and a folder link there, and a
// link of their own at the agent's name.
TEST(PlantedGameFiles, NothingAnotherUserPutInASharedFolderReachesTheGame) {
  const auto other = test::other_user();
  if (!other) GTEST_SKIP() << "needs root to make entries of another user";
  struct Row {
    const char* what;
    mode_t shared_mode;
    bool their_folder;  // another user's folder of jars is there too
    bool their_jar;     // and another user's jar
    std::vector<std::string> jars;  // under libraries/
    bool agent;
    // The start refuses, naming this entry of the shared folder ("": the folder itself or
    // something in it); none: it starts.
    const char* refused;
  };
  // The game reads its libraries by path, so a sticky bit there protects nothing, a
  // folder another user owns in them is theirs to change, and so is their jar.
  const Row rows[] = {
      {"sticky shared folder: the start refuses", 01777, true, true, {}, false, ""},
      {"shared without the sticky bit: the start refuses", 0777, true, true, {}, false, ""},
      {"another user's folder in a folder only its owner writes: the start refuses", 0755, true, false, {}, false,
       "evil"},
      {"another user's jar in a folder only its owner writes: the start refuses", 0755, false, true, {}, false,
       "theirs.jar"},
      {"a folder only its owner writes, with their links: everything", 0755, false, false,
       {"deps/d.jar", "deps/secret.jar", "link.jar", "mine.jar", "own/a.jar"}, true, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir tmp;
    const fs::path outside = tmp.path() / "outside";
    test::write_text(outside / "d.jar", "their deps");
    test::write_text(outside / "secret.jar", "their code");
    const fs::path shared = tmp.path() / "shared";
    test::write_text(shared / "own" / "a.jar", "player's jar");
    if (row.their_folder) test::write_text(shared / "evil" / "b.jar", "their jar");
    if (row.their_jar) test::write_text(shared / "theirs.jar", "their file");
    fs::create_symlink(shared / "own" / "a.jar", shared / "mine.jar");
    fs::create_symlink(outside / "secret.jar", shared / "link.jar");
    fs::create_directory_symlink(outside, shared / "deps");
    fs::create_symlink(outside / "secret.jar", shared / "agent");
    for (const char* theirs : {"evil", "evil/b.jar", "theirs.jar", "link.jar", "deps", "agent"})
      if (fs::exists(fs::symlink_status(shared / theirs))) {
        ASSERT_TRUE(test::give_to(shared / theirs, *other)) << theirs;
      }
    ASSERT_EQ(::chmod(shared.c_str(), row.shared_mode), 0);

    const fs::path pack = tmp.path() / "install" / "techno";
    fs::create_directories(pack);
    fs::create_directory_symlink(shared, pack / "libraries");
    fs::create_symlink(shared / "agent", pack / "authlib-injector.jar");

    EXPECT_EQ(relative_names(collect_jars(pack / "libraries"), pack / "libraries"), row.jars);
    GameProcessSpec spec;
    spec.game_folder = pack;
    const auto facts = gather_launch_facts(spec, std::nullopt);
    if (row.refused) {
      ASSERT_FALSE(facts.has_value());
      EXPECT_TRUE(platform::is_refusal(facts.error())) << facts.error();
      const fs::path named = *row.refused ? shared / row.refused : shared;
      EXPECT_NE(facts.error().find(named.string()), std::string::npos) << facts.error();
      continue;
    }
    ASSERT_TRUE(facts.has_value()) << facts.error();
    EXPECT_EQ(facts->agent_present, row.agent);
    EXPECT_EQ(relative_names(facts->jars, pack / "libraries"), row.jars);
  }
}

}  // namespace
}  // namespace vella::game
