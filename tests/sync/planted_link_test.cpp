// A pack folder follows the player's links wherever they lead. When one leads into a
// folder other users may write (a shared cache), what another user puts there (a link
// to the player's documents, or a folder of theirs holding one) is not followed: the
// fingerprint leaves it out, prune deletes nothing through it, and a write through it
// is refused. The player's own links, there or anywhere, work as before.

#include "platform/owned_folder.hpp"
#include "support/hostile_folder.hpp"
#include "support/temp_dir.hpp"
#include "sync/fingerprint.hpp"
#include "sync/optional_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vella::sync {
namespace {

namespace fs = std::filesystem;

// Another local user: "nobody", whom a test run as root can make the owner of an entry.
std::optional<uid_t> other_user() {
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr || pw->pw_uid == ::geteuid()) return std::nullopt;
  return pw->pw_uid;
}

void give_to(const fs::path& p, uid_t uid) { ASSERT_EQ(::lchown(p.c_str(), uid, static_cast<gid_t>(-1)), 0) << p; }

struct Layout {
  fs::path root, pack, shared, victim, own;
};

// pack/libraries -> shared (the player's link); in shared, the other user's link
// "cache" -> victim and folder "evil" holding their link "x" -> victim, and the
// player's own link "mine" -> own; pack/mods -> shared/cache/sub, a link of the
// player's whose way passes through the planted one.
Layout make_layout(const fs::path& tmp, mode_t shared_mode, uid_t other) {
  Layout l{tmp / "root", tmp / "root" / "techno", tmp / "shared", tmp / "victim", tmp / "own"};
  test::write_text(l.victim / "doc.txt", "letter");
  test::write_text(l.victim / "sub" / "deep.txt", "diary");
  test::write_text(l.own / "x.jar", "mine");
  test::write_text(l.pack / "client.jar", "jar");
  fs::create_directories(l.shared);
  ::chmod(l.shared.c_str(), shared_mode);
  fs::create_directory_symlink(l.shared, l.pack / "libraries");
  fs::create_directory_symlink(l.shared / "cache" / "sub", l.pack / "mods");
  fs::create_directory_symlink(l.own, l.shared / "mine");
  fs::create_directory_symlink(l.victim, l.shared / "cache");
  give_to(l.shared / "cache", other);
  fs::create_directories(l.shared / "evil");
  fs::create_directory_symlink(l.victim, l.shared / "evil" / "x");
  give_to(l.shared / "evil" / "x", other);
  give_to(l.shared / "evil", other);
  return l;
}

const std::vector<std::string> kThroughPlanted = {"libraries/cache/doc.txt", "libraries/cache/sub/deep.txt",
                                                  "libraries/evil/x/doc.txt", "mods/deep.txt"};

TEST(PlantedLinks, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  const auto other = other_user();
  if (!other || ::geteuid() != 0) GTEST_SKIP() << "needs root to make entries of another user";
  // Shared as a cache is (sticky, world-writable), world-writable alone, group-writable.
  for (const mode_t mode : {01777, 0777, 0775}) {
    SCOPED_TRACE(fmt::format("shared folder {:o}", mode));
    test::TempDir tmp;
    const Layout l = make_layout(tmp.path(), mode, *other);
    const auto before = test::snapshot_tree(l.victim);

    auto map = fingerprint_pack_dir(l.root, "techno");
    ASSERT_TRUE(map) << map.error();
    std::vector<std::string> keys;
    for (const auto& [k, v] : *map) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"client.jar", "libraries/mine/x.jar"}));

    prune_build_files(l.root, "techno", kThroughPlanted);
    EXPECT_EQ(test::snapshot_tree(l.victim), before);

    auto pack = platform::OwnedFolder::open(l.pack, false, platform::FolderLinks::followed);
    ASSERT_TRUE(pack) << pack.error();
    for (const char* rel : {"libraries/cache/new.jar", "libraries/evil/x/new.jar", "mods/new.jar"}) {
      SCOPED_TRACE(rel);
      const auto w = pack->write_file(rel, "payload");
      ASSERT_FALSE(w);
      EXPECT_TRUE(w.error().starts_with("refused: ")) << w.error();
      EXPECT_FALSE(pack->target_info(rel));
    }
    EXPECT_EQ(test::snapshot_tree(l.victim), before);

    // The player's own link in the shared folder is followed as before.
    ASSERT_TRUE(pack->write_file("libraries/mine/new.jar", "fresh"));
    EXPECT_EQ(test::read_text(l.own / "new.jar"), "fresh");
    prune_build_files(l.root, "techno", {"libraries/mine/x.jar"});
    EXPECT_FALSE(fs::exists(l.own / "x.jar"));
  }
}

// Outside a shared folder only its owner could have made the link: it is followed
// whoever owns it, as every link of the player's folders always was.
TEST(PlantedLinks, AnotherUsersLinkWhereOnlyTheOwnerWritesIsFollowed) {
  const auto other = other_user();
  if (!other || ::geteuid() != 0) GTEST_SKIP() << "needs root to make entries of another user";
  test::TempDir tmp;
  const Layout l = make_layout(tmp.path(), 0755, *other);
  auto map = fingerprint_pack_dir(l.root, "techno");
  ASSERT_TRUE(map) << map.error();
  // A folder reached by several links is listed once, under whichever came first.
  const auto listed = std::ranges::count_if(*map, [](const auto& kv) { return kv.first.ends_with("doc.txt"); });
  EXPECT_EQ(listed, 1);
  prune_build_files(l.root, "techno", kThroughPlanted);
  EXPECT_FALSE(fs::exists(l.victim / "doc.txt"));
  EXPECT_FALSE(fs::exists(l.victim / "sub" / "deep.txt"));
}

}  // namespace
}  // namespace vella::sync
