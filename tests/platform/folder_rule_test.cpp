// The rule for folders other local users can reach, through the confined-folder seam:
// one row per shape, each ending in the exact refusal the page matches, or in a write and
// a removal that land where the player's folders lead.

#include "platform/owned_folder.hpp"
#include "support/child_text.hpp"
#include "support/hostile_folder.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>

namespace vella {
namespace {

namespace fs = std::filesystem;
using platform::FolderLinks;
using platform::FolderReader;
using platform::OwnedFolder;

std::string user_name(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

std::string group_name(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

// The refusal forms, as the page knows them. In the commands the path is one shell word:
// `word` when given (the row's own quoting), else the path itself, which here holds
// nothing a shell acts on.
std::string game_part(bool game) { return game ? " and the game reads it by path" : ""; }
std::string sticky_part(const std::string& word, bool game) {
  return game ? "" : fmt::format(" or, for a folder shared on purpose, set its sticky bit (chmod +t {})", word);
}
std::string world_may_write(const std::string& f, const std::string& mode, bool game, std::string word = {}) {
  if (word.empty()) word = f;
  return fmt::format(
      "refused: other users may write to {} (owner {}, mode {}){}, so nothing in it is used; take their write access "
      "away (chmod o-w {}){}",
      f, user_name(::geteuid()), mode, game_part(game), word, sticky_part(word, game));
}
std::string acl_user_may_write(const std::string& f, const std::string& mode, uid_t user, const char* perms,
                               bool game) {
  const std::string n = user_name(user);
  return fmt::format(
      "refused: the user {} may write to {} through its ACL (owner {}, mode {}, ACL entry user:{}:{}){}, so nothing in "
      "it is used; take that entry away (setfacl -x u:{} {}){}",
      n, f, user_name(::geteuid()), mode, n, perms, game_part(game), n, f, sticky_part(f, game));
}
std::string acl_group_may_write(const std::string& f, const std::string& mode, gid_t group, const char* perms,
                                bool game) {
  const std::string g = group_name(group);
  return fmt::format(
      "refused: members of the group {} may write to {} through its ACL (owner {}, mode {}, ACL entry group:{}:{}){}, "
      "so nothing in it is used; take that entry away (setfacl -x g:{} {}){}",
      g, f, user_name(::geteuid()), mode, g, perms, game_part(game), g, f, sticky_part(f, game));
}
std::string belongs_to(const std::string& f, uid_t owner, const std::string& mode) {
  return fmt::format(
      "refused: {} belongs to the user {} (mode {}), who may rename anything in it, so nothing in it is used; use a "
      "folder of your own, or have root give it to you (sudo chown {} {})",
      f, user_name(owner), mode, user_name(::geteuid()), f);
}
std::string planted(const fs::path& entry) {
  return fmt::format("refused: {} was made by another user in a folder others may write", entry.string());
}

// The pack's "libraries" holds the player's old.jar.
struct Scene : test::PackScene {
  Scene() { test::write_text(pack / "libraries" / "old.jar", "old"); }
};

struct Ids {
  uid_t other;         // nobody
  gid_t shared_group;  // a group nobody is in
};

void chmod_to(const fs::path& p, mode_t mode) { ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p; }
void give(const fs::path& p, uid_t uid, gid_t gid = static_cast<gid_t>(-1)) {
  ASSERT_TRUE(test::give_to(p, uid, gid)) << p;
}
void acl(const fs::path& p, std::vector<test::AclGrant> grants, unsigned mask = 7) {
  ASSERT_TRUE(test::set_access_acl(p, std::move(grants), mask)) << p << ": " << std::strerror(errno);
}

// The pack's `sub` (made a 1777 folder) holding another user's jar and folder.
void shared_sub(const Scene& s, const Ids& ids, const char* sub) {
  test::write_text(s.pack / sub / "old.jar", "old");
  test::write_text(s.pack / sub / "theirs" / "evil.jar", "evil");
  give(s.pack / sub / "theirs" / "evil.jar", ids.other);
  give(s.pack / sub / "theirs", ids.other);
  chmod_to(s.pack / sub, 01777);
}

// The pack's "libraries" made the player's link to `target`, where old.jar now lies.
void link_libraries(const Scene& s, const fs::path& target, const fs::path& text) {
  fs::remove_all(s.pack / "libraries");
  test::write_text(target / "old.jar", "old");
  fs::create_directory_symlink(text, s.pack / "libraries");
}

std::string real(const fs::path& p) { return fs::canonical(p).string(); }

struct Row {
  const char* name;
  FolderReader reader;
  // Shapes the scene; false when the machine cannot make the row.
  std::function<bool(const Scene&, const Ids&)> prepare;
  // The refusal, exactly; empty when the write and the removal land.
  std::function<std::string(const Scene&, const Ids&)> refusal;
  const char* sub = "libraries";
  // The refusal's chmod o-w is run by a shell too: it must change that folder alone.
  bool run_fix = false;
};

// Another user chooses the name of a folder they own; the command must stay one word.
constexpr const char* kHostileName = "it's $(touch pwned) `touch pwned` \"a\\b\" !";
fs::path hostile_folder(const Scene& s) { return s.tmp.path() / kHostileName; }

const auto kLands = [](const Scene&, const Ids&) { return std::string(); };

const Row kRows[] = {
    // Another user's folder on the way: they may rename the install root away and put
    // their own in its place, sticky bit or not.
    {"a sticky folder of another user's on the way (1777)", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       give(s.way, ids.other);
       chmod_to(s.way, 01777);
       return true;
     },
     [](const Scene& s, const Ids& ids) { return belongs_to(real(s.way), ids.other, "1777"); }},
    {"a plain folder of another user's on the way (0755)", FolderReader::launcher,
     [](const Scene& s, const Ids& ids) {
       give(s.way, ids.other);
       return true;
     },
     [](const Scene& s, const Ids& ids) { return belongs_to(real(s.way), ids.other, "0755"); }},
    {"another user's 3775 folder with a shared group on the way", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       give(s.way, ids.other, ids.shared_group);
       chmod_to(s.way, 03775);
       return true;
     },
     [](const Scene& s, const Ids& ids) { return belongs_to(real(s.way), ids.other, "3775"); }},
    // Write granted by an ACL, on the way (a sticky bit would help there) and on the pack.
    {"another user may write the folder on the way through its ACL", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       acl(s.way, {{false, ids.other, 7}});
       return true;
     },
     [](const Scene& s, const Ids& ids) { return acl_user_may_write(real(s.way), "0775", ids.other, "rwx", false); }},
    {"a group with another member may write the pack through its ACL", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       acl(s.pack, {{true, ids.shared_group, 6}});
       return true;
     },
     [](const Scene& s, const Ids& ids) {
       return acl_group_may_write(real(s.pack), "0775", ids.shared_group, "rw-", true);
     }},
    {"the ACL's mask takes the named user's write away", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       acl(s.pack, {{false, ids.other, 7}}, 5);
       return true;
     },
     kLands},
    // Within reach or not: only a folder others can get to can be changed by them.
    {"0777 within reach through the world's x", FolderReader::game,
     [](const Scene& s, const Ids&) {
       chmod_to(s.pack, 0777);
       return true;
     },
     [](const Scene& s, const Ids&) { return world_may_write(real(s.pack), "0777", true); }},
    {"0777 within reach through a group another user is in", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       give(s.install, static_cast<uid_t>(-1), ids.shared_group);
       chmod_to(s.install, 0750);
       chmod_to(s.pack, 0777);
       return true;
     },
     [](const Scene& s, const Ids&) { return world_may_write(real(s.pack), "0777", true); }},
    {"0777 within reach through an ACL x for another user", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       chmod_to(s.install, 0700);
       acl(s.install, {{false, ids.other, 1}}, 1);
       chmod_to(s.pack, 0777);
       return true;
     },
     [](const Scene& s, const Ids&) { return world_may_write(real(s.pack), "0777", true); }},
    {"0777 out of reach under a 0700 folder", FolderReader::game,
     [](const Scene& s, const Ids&) {
       chmod_to(s.install, 0700);
       chmod_to(s.pack, 0777);
       chmod_to(s.pack / "libraries", 0777);
       return true;
     },
     kLands},
    {"an NTFS-like drive: 0777 all the way down under the player's 0700 folder", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       chmod_to(s.way, 0700);
       for (const auto& p : {s.install, s.pack, s.pack / "libraries"}) chmod_to(p, 0777);
       give(s.pack / "libraries" / "old.jar", ids.other);  // ownership means nothing there
       return true;
     },
     kLands},
    // The game's own folders get no sticky exception.
    {"a 1777 pack", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       test::write_text(s.pack / "mods" / "evil.jar", "evil");
       give(s.pack / "mods" / "evil.jar", ids.other);
       chmod_to(s.pack, 01777);
       return true;
     },
     [](const Scene& s, const Ids&) { return world_may_write(real(s.pack), "1777", true); }},
    {"a 1777 libraries holding another user's entries", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       shared_sub(s, ids, "libraries");
       return true;
     },
     [](const Scene& s, const Ids&) { return world_may_write(real(s.pack / "libraries"), "1777", true); }},
    {"a 1777 natives holding another user's entries", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       shared_sub(s, ids, "natives");
       return true;
     },
     [](const Scene& s, const Ids&) { return world_may_write(real(s.pack / "natives"), "1777", true); }, "natives"},
    {"a 1777 logs holding another user's entries", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       shared_sub(s, ids, "logs");
       return true;
     },
     [](const Scene& s, const Ids&) { return world_may_write(real(s.pack / "logs"), "1777", true); }, "logs"},
    {"a 1777 mods holding another user's entries", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       shared_sub(s, ids, "mods");
       return true;
     },
     [](const Scene& s, const Ids&) { return world_may_write(real(s.pack / "mods"), "1777", true); }, "mods"},
    {"the same 1777 pack read by the launcher alone keeps the sticky exception", FolderReader::launcher,
     [](const Scene& s, const Ids&) {
       chmod_to(s.pack, 01777);
       return true;
     },
     kLands},
    {"a link into a 0777 folder whose name holds $( ), quotes and spaces", FolderReader::launcher,
     [](const Scene& s, const Ids&) {
       link_libraries(s, hostile_folder(s), hostile_folder(s));
       chmod_to(hostile_folder(s), 0777);
       return true;
     },
     [](const Scene& s, const Ids&) {
       const std::string f = real(hostile_folder(s));
       return world_may_write(f, "0777", false,
                              fmt::format("'{}/it'\\''s $(touch pwned) `touch pwned` \"a\\b\" !'",
                                          real(s.tmp.path())));
     },
     "libraries", true},
    // A link's target is judged from "/" again, wherever the link lies.
    {"a link in a pack out of reach into a 1777 folder within reach", FolderReader::game,
     [](const Scene& s, const Ids&) {
       chmod_to(s.way, 0700);
       link_libraries(s, s.shared, s.shared);
       chmod_to(s.shared, 01777);
       return true;
     },
     [](const Scene& s, const Ids&) { return world_may_write(real(s.shared), "1777", true); }},
    {"a relative link climbing out of reach into a 1777 folder within reach", FolderReader::game,
     [](const Scene& s, const Ids&) {
       chmod_to(s.way, 0700);
       link_libraries(s, s.shared, "../../../shared");
       chmod_to(s.shared, 01777);
       return true;
     },
     [](const Scene& s, const Ids&) { return world_may_write(real(s.shared), "1777", true); }},
    {"a link through a sticky root-owned /tmp-like folder to the player's own", FolderReader::game,
     [](const Scene& s, const Ids&) {
       link_libraries(s, s.shared / "mine", s.shared / "mine");
       chmod_to(s.shared, 01777);
       return true;
     },
     kLands},
    {"another user's link at that name in the sticky folder", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       link_libraries(s, s.shared / "real", s.shared / "mine");
       fs::create_directory_symlink(s.victim, s.shared / "mine");
       give(s.shared / "mine", ids.other);
       chmod_to(s.shared, 01777);
       return true;
     },
     [](const Scene& s, const Ids&) { return planted(s.shared / "mine"); }},
    // Controls: what players commonly have works.
    {"a sticky root-owned /tmp-like folder on the way", FolderReader::game,
     [](const Scene& s, const Ids&) {
       chmod_to(s.way, 01777);
       return true;
     },
     kLands},
    {"another user's install root in a sticky root-owned folder", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       chmod_to(s.way, 01777);
       give(s.install, ids.other);
       return true;
     },
     [](const Scene& s, const Ids&) { return planted(s.install); }},
    {"0755 everywhere", FolderReader::game, [](const Scene&, const Ids&) { return true; }, kLands},
    {"0775 with the player's private group", FolderReader::game,
     [](const Scene& s, const Ids&) {
       const auto mine = test::private_group();
       if (!mine) return false;
       for (const auto& p : {s.way, s.install, s.pack, s.pack / "libraries"}) {
         give(p, static_cast<uid_t>(-1), *mine);
         chmod_to(p, 0775);
       }
       return true;
     },
     kLands},
    {"an ACL granting only the player", FolderReader::game,
     [](const Scene& s, const Ids&) {
       acl(s.pack, {{false, ::geteuid(), 7}});
       acl(s.pack / "libraries", {{false, ::geteuid(), 7}});
       return true;
     },
     kLands},
};

TEST(FolderRule, OnlyFoldersNoOtherUserCanChangeAreUsed) {
  const auto other = test::other_user();
  const auto group = test::shared_group();
  if (!other || !group) GTEST_SKIP() << "needs root and the user nobody to make entries of another user";
  const Ids ids{*other, *group};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const Scene s;
    if (!row.prepare(s, ids)) {
      std::cout << "[ SKIPPED  ] " << row.name << ": cannot be made on this machine\n";
      continue;
    }
    if (::testing::Test::HasFatalFailure()) return;
    const auto before = test::snapshot_tree(s.tmp.path());
    const std::string expected = row.refusal(s, ids);
    const fs::path sub = row.sub;

    std::string error;
    auto pack = OwnedFolder::open(s.pack, false, FolderLinks::followed, row.reader);
    if (!pack) {
      error = pack.error();
    } else if (auto w = pack->write_file(sub / "new.jar", "new"); !w) {
      error = w.error();
    } else if (auto r = pack->remove(sub / "old.jar"); !r) {
      error = r.error();
    }
    if (expected.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(test::read_text(s.pack / sub / "new.jar"), "new");
      EXPECT_FALSE(fs::exists(s.pack / sub / "old.jar"));
    } else {
      EXPECT_EQ(error, expected);
      EXPECT_TRUE(platform::is_refusal(error));
      if (expected.find(", so nothing in it is used") != std::string::npos) {
        EXPECT_TRUE(platform::is_untrusted_folder(error));
      }
      EXPECT_EQ(test::snapshot_tree(s.tmp.path()), before);
    }
    if (row.run_fix) {
      constexpr std::string_view from = "take their write access away (", to = ") or, for a folder shared";
      const auto start = error.find(from), end = error.find(to);
      ASSERT_NE(start, std::string::npos);
      ASSERT_NE(end, std::string::npos);
      const std::string fix = error.substr(start + from.size(), end - start - from.size());
      // The snapshot names entries by their resolved paths: without the link, the folder keeps its own.
      fs::remove(s.pack / row.sub);
      auto after = test::snapshot_tree(s.tmp.path());
      after[fs::relative(hostile_folder(s), s.tmp.path()).string()].mode &= ~S_IWOTH;
      // Run by /bin/sh -c (std::system), where a planted `touch pwned` would leave its file
      // among the snapshot's.
      const std::string ran = test::text_from_child([&s] { return ::chdir(s.tmp.path().c_str()) == 0; },
                                                    [&fix] { return std::to_string(std::system(fix.c_str())); });
      EXPECT_EQ(ran, "0") << fix;
      EXPECT_FALSE(fs::exists(s.tmp.path() / "pwned"));
      EXPECT_EQ(test::snapshot_tree(s.tmp.path()), after);
    }
    EXPECT_EQ(test::read_text(s.victim / "keys" / "id_ed25519"), "-----BEGIN OPENSSH PRIVATE KEY-----");
    EXPECT_EQ(test::read_text(s.victim / "thesis.odt"), "thesis");
  }
}

// In a sticky folder the launcher alone reads, another user's file at a lock's name is
// not taken for the lock: they could hold it for ever.
TEST(FolderRule, AnotherUsersLockFileInASharedFolderIsRefused) {
  const auto other = test::other_user();
  if (!other) GTEST_SKIP() << "needs root to make entries of another user";
  test::TempDir tmp;
  const fs::path shared = tmp.path() / "shared";
  test::write_text(shared / ".vq:jre-17.lock", "");
  ASSERT_TRUE(test::give_to(shared / ".vq:jre-17.lock", *other));
  chmod_to(shared, 01777);
  auto folder = OwnedFolder::open(shared, false);
  ASSERT_TRUE(folder) << folder.error();
  auto lock = platform::FolderLock::acquire(*folder, ".vq:jre-17.lock", [] { return true; }, "busy");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), planted(shared / ".vq:jre-17.lock"));
  // The player's own lock there is taken as before.
  auto mine = platform::FolderLock::acquire(*folder, ".vq:mine.lock", [] { return true; }, "busy");
  EXPECT_TRUE(mine) << mine.error();
}

}  // namespace
}  // namespace vella
