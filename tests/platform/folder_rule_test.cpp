// The rule for folders other local users can reach, through the confined-folder seam:
// one row per shape, each ending in the exact refusal the page matches, or in a write and
// a removal that land where the player's folders lead.

#include "platform/owned_folder.hpp"
#include "platform/refusal_text.hpp"
#include "sync/pack_roles.hpp"
#include "support/child_text.hpp"
#include "support/hostile_folder.hpp"
#include "support/pasted_command.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string_view>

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
// nothing a shell acts on. `owner` is the folder's owner when not the player.
std::string game_part(bool game) { return game ? " and the game reads it by path" : ""; }
std::string sticky_part(const std::string& word, bool game) {
  return game ? "" : fmt::format(" or, for a folder shared on purpose, set its sticky bit (chmod +t {})", word);
}
// `who`: the write bits taken away, "go" where the owning group has another member too.
std::string world_may_write(const std::string& f, const std::string& mode, bool game, std::string word = {},
                            const std::string& owner = user_name(::geteuid()), std::string_view who = "o") {
  if (word.empty()) word = f;
  return fmt::format(
      "refused: other users may write to {} (owner {}, mode {}){}, so nothing in it is used; take their write access "
      "away (chmod {}-w {}){}",
      f, owner, mode, game_part(game), who, word, sticky_part(word, game));
}
// The command that takes the write bits `who` away from all of the player's entries under `f`.
std::string narrow_tree(const std::string& f, const std::string& player, std::string_view who) {
  return fmt::format("find {} -user {} -type f,d -perm /{} -exec chmod {}-w {{}} +", f, player,
                     who == "go" ? "022" : who == "g" ? "020" : "002", who);
}
// How many files and folders under `top` (itself included) have any of the mode bits `bits`.
std::size_t entries_with(const fs::path& top, mode_t bits) {
  std::size_t n = 0;
  const auto one = [&](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) && (st.st_mode & bits) != 0) ++n;
  };
  one(top);
  for (const auto& e : fs::recursive_directory_iterator(top)) one(e.path());
  return n;
}
std::string acl_user_may_write(const std::string& f, const std::string& mode, uid_t user, const char* perms,
                               bool game, const std::string& owner = user_name(::geteuid())) {
  const std::string n = user_name(user);
  return fmt::format(
      "refused: the user {} may write to {} through its ACL (owner {}, mode {}, ACL entry user:{}:{}){}, so nothing in "
      "it is used; take that entry away (setfacl -n -x u:{} {}){}; setfacl is in the package acl",
      n, f, owner, mode, n, perms, game_part(game), n, f, sticky_part(f, game));
}
std::string acl_group_may_write(const std::string& f, const std::string& mode, gid_t group, const char* perms,
                                bool game) {
  const std::string g = group_name(group);
  return fmt::format(
      "refused: members of the group {} may write to {} through its ACL (owner {}, mode {}, ACL entry group:{}:{}){}, "
      "so nothing in it is used; take that entry away (setfacl -n -x g:{} {}){}; setfacl is in the package acl",
      g, f, user_name(::geteuid()), mode, g, perms, game_part(game), g, f, sticky_part(f, game));
}
// Another user's folder that is not inside the player's own game folder: no command on
// it, whoever plays.
std::string belongs_to(const std::string& f, uid_t owner, const std::string& mode) {
  return fmt::format(
      "refused: {} belongs to the user {} (mode {}), who may rename anything in it, so nothing in it is used; use a "
      "folder of your own instead, and point the link or the install folder there",
      f, user_name(owner), mode);
}
// One inside it: given back, only what that user owns.
std::string give_back(const std::string& f, uid_t owner, const std::string& mode, uid_t player = ::geteuid()) {
  const std::string from = "--from=" + user_name(owner);
  const std::string me = player == 0 ? "root" : user_name(player);
  return fmt::format(
      "refused: {} belongs to the user {} (mode {}), who may rename anything in it, so nothing in it is used; give it "
      "back to you ({}chown -R {} {} {}; {})",
      f, user_name(owner), mode, player == 0 ? "" : "sudo ", from, me, f, narrow_tree(f, me, "go"));
}
// Reached through the link `link` in the game's folders: fixed there.
std::string through_link(const std::string& why, const fs::path& link, bool file = false) {
  return fmt::format(
      "refused: {} and the game reads it by path, so {}; it is reached through the link {}; remove the link (rm {}) "
      "or point it at a folder of your own; what it leads to stays as it is",
      why, file ? "it is not used" : "nothing in it is used", link.string(), link.string());
}
std::string planted(const fs::path& entry) {
  return fmt::format(
      "refused: {} was made by another user in a folder others may write; use a folder of your own instead",
      entry.string());
}
std::string file_refused(const std::string& why, const std::string& fix) {
  return fmt::format("refused: {} and the game reads it by path, so it is not used; {}", why, fix);
}
// Root's file at `p` that others may write, root playing.
std::string world_may_write_file(const fs::path& p) {
  const std::string f = fs::canonical(p).string();
  return file_refused(fmt::format("other users may write to the file {} (owner root, mode 0666)", f),
                      fmt::format("take their write access away (chmod o-w {})", f));
}
// nobody's 0644 file at `p`; `after` what comes back once it is removed.
std::string their_file(const fs::path& p,
                       std::string_view after = "a file of the pack comes back with the next file check") {
  const std::string f = fs::canonical(p).string();
  return file_refused(
      fmt::format("the file {} belongs to the user nobody (mode 0644), who may change it at any time", f),
      fmt::format("remove it (rm -f {}); {}", f, after));
}
std::string lock_refused(const std::string& f, const char* error, const char* what, const std::string& fix) {
  return fmt::format("refused: the lock file {} cannot be used ({}): it is {} of the user nobody (mode 0644); {}", f,
                     error, what, fix);
}
std::string lock_removed(const std::string& f) {
  return fmt::format("remove it (rm -f {}); the launcher makes it again", f);
}

// The pack's "libraries" holds the player's old.jar; beside the pack lies a Java runtime
// as jlink makes one: a relative link in legal/ to what java.base has.
struct Scene : test::PackScene {
  Scene() {
    test::write_text(pack / "libraries" / "old.jar", "old");
    test::write_text(runtime / "bin" / "java", "#!/bin/sh\n");
    ::chmod((runtime / "bin" / "java").c_str(), 0755);
    test::write_text(runtime / "lib" / "libjli.so", "jli");
    test::write_text(runtime / "lib" / "server" / "libjvm.so", "jvm");
    test::write_text(runtime / "conf" / "security" / "java.security", "security");
    test::write_text(runtime / "legal" / "java.base" / "LICENSE", "license");
    fs::create_directories(runtime / "legal" / "java.desktop");
    fs::create_symlink("../java.base/LICENSE", runtime / "legal" / "java.desktop" / "LICENSE");
  }
  const fs::path runtime = install / "jre-17";
};

struct Ids {
  uid_t other;         // nobody
  gid_t shared_group;  // a group nobody is in
  uid_t player;        // a user with no name, for rows played by someone other than root
};

void chmod_to(const fs::path& p, mode_t mode) { ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p; }
void give(const fs::path& p, uid_t uid, gid_t gid = static_cast<gid_t>(-1)) {
  ASSERT_TRUE(test::give_to(p, uid, gid)) << p;
}
void acl(const fs::path& p, std::vector<test::AclGrant> grants, unsigned mask = 7) {
  ASSERT_TRUE(test::set_access_acl(p, std::move(grants), mask)) << p << ": " << std::strerror(errno);
}

// Every folder below `p` 0555 and every file 0444 (or 0555 with an x bit), as an archive
// unpacks a Java runtime.
void read_only_tree(const fs::path& p) {
  std::vector<fs::path> all;
  for (const auto& e : fs::recursive_directory_iterator(p)) all.push_back(e.path());
  all.push_back(p);
  for (const auto& e : all) {
    struct stat st {};
    if (::lstat(e.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    chmod_to(e, S_ISDIR(st.st_mode) || (st.st_mode & 0100) != 0 ? 0555 : 0444);
  }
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

// What a row does with the folder it opens.
enum class Act {
  write,       // writes sub/new.jar, then removes sub/old.jar
  judge_tree,  // judges the tree at sub
  held_open,   // opens sub from the folder held, and old.jar in it when it is a folder
  read,        // reads the file sub
  target,      // the metadata of what sub leads to
  lock,        // takes the lock file sub
};

struct Row {
  const char* name;
  FolderReader reader;
  // Shapes the scene; false when the machine cannot make the row.
  std::function<bool(const Scene&, const Ids&)> prepare;
  // The refusal, exactly; empty when the act lands.
  std::function<std::string(const Scene&, const Ids&)> refusal;
  const char* sub = "libraries";
  Act act = Act::write;
  // Played by a user who is not root (Ids::player), in a child of its own.
  bool not_root = false;
  // The folder opened (the pack unless told) and its links.
  const fs::path Scene::*folder = &Scene::pack;
  FolderLinks links = FolderLinks::followed;
  // Checks after the act, given its error: the command the refusal offers, run.
  std::function<void(const Scene&, const Ids&, const std::string&)> after = {};
};

// What production tells a refusal about the folder: a pack's files by their roles, every
// part of a runtime the runtime's; the install root above both.
platform::RefusalPlace place_of(const Scene& s, const fs::path Scene::*folder) {
  if (folder == &Scene::runtime)
    return {s.install, [](std::string_view) { return platform::FileRole{platform::FileFate::runtime, true, {}}; }};
  return sync::pack_refusal_place(s.install);
}

std::string act(const Row& row, const Scene& s) {
  auto folder = OwnedFolder::open(s.*row.folder, false, row.links, row.reader, place_of(s, row.folder));
  if (!folder) return folder.error();
  const fs::path sub = row.sub;
  const auto error = [](const auto& r) { return r ? std::string() : r.error(); };
  switch (row.act) {
    case Act::write:
      if (auto w = folder->write_file(sub / "new.jar", "new"); !w) return w.error();
      return error(folder->remove(sub / "old.jar"));
    case Act::judge_tree: return error(folder->judge_tree(sub));
    case Act::held_open: {
      auto top = folder->hold("");
      if (!top) return top.error();
      auto entry = top->open(row.sub);
      if (!entry || !entry->folder) return error(entry);
      return error(entry->folder->open("old.jar"));
    }
    case Act::read: return error(folder->read_file(sub, 1 << 20));
    case Act::target: return error(folder->target_info(sub));
    case Act::lock: return error(platform::FolderLock::acquire(*folder, sub, [] { return true; }, "busy"));
  }
  return "unknown act";
}

// The command between `from` and `to` in a refusal, pasted into an interactive bash in a
// terminal of its own as the user `uid` (root: 0) in the scene's folder, where a planted
// `touch pwned` would leave its file: its exit status, once it ended without a question.
std::string run_fix(const Scene& s, uid_t uid, const std::string& error, std::string_view from, std::string_view to) {
  const std::string fix = test::command_between(error, from, to);
  if (fix.empty()) return "no command in: " + error;
  const auto pasted = test::paste_command(fix, uid, s.tmp.path());
  EXPECT_FALSE(pasted.asked()) << pasted.transcript;
  EXPECT_FALSE(fs::exists(s.tmp.path() / "pwned"));
  return pasted.status ? std::to_string(*pasted.status) : "never ended: " + pasted.transcript;
}

// The first error of judging `rel` in the scene's `folder` (opened as production opens it)
// as the user `uid` (root: 0); "" when all of it passes. With `make`, the game first
// makes the folder `make` there (as `mode`) and a file in it, as it does at a start.
std::string judged(const Scene& s, uid_t uid, const fs::path Scene::*folder, FolderLinks links,
                   const fs::path& make = {}, mode_t mode = 0755) {
  const auto work = [&]() -> std::string {
    auto f = OwnedFolder::open(s.*folder, false, links, FolderReader::game, place_of(s, folder));
    if (!f) return f.error();
    if (!make.empty()) {
      if (auto m = f->make_dirs(make.parent_path()); !m) return m.error();
      if (::mkdir((s.*folder / make).c_str(), mode) != 0) return "mkdir failed";
      if (auto w = f->write_file(make / "made.txt", "made"); !w) return w.error();
    }
    auto j = f->judge_tree("");
    return j ? std::string() : j.error();
  };
  return uid == 0 ? work() : test::text_as_user(uid, work);
}

// Whether the folder's default ACL names the user `uid`.
bool default_acl_names(const fs::path& p, uid_t uid) {
  char buf[4096];
  const ssize_t n = ::getxattr(p.c_str(), "system.posix_acl_default", buf, sizeof buf);
  for (ssize_t at = 4; at + 8 <= n; at += 8) {
    std::uint32_t tag = 0, id = 0;
    std::memcpy(&tag, buf + at, 2);
    std::memcpy(&id, buf + at + 4, 4);
    if (tag == 0x02 && id == uid) return true;
  }
  return false;
}

// nobody's lock file in the pack, which is given to the player who is not root when
// `players`.
bool their_lock_file(const Scene& s, const Ids& ids, bool players) {
  if (players) give(s.pack, ids.player, ids.player);
  test::write_text(s.pack / ".vq:sync.lock", "");
  give(s.pack / ".vq:sync.lock", ids.other);
  return true;
}

// Another user chooses the name of a folder they own; the command must stay one word.
constexpr const char* kHostileName = "it's $(touch pwned) `touch pwned` \"a\\b\" !";
fs::path hostile_folder(const Scene& s) { return s.tmp.path() / kHostileName; }

const auto kLands = [](const Scene&, const Ids&) { return std::string(); };

// A name holding Ctrl-U (readline's "kill the line") and a carriage return.
constexpr const char* kControlName = "a\x15touch PWNED\rb";

// The pack's saves, shared through an ACL entry that its default ACL hands on: world (with
// a file) came after and inherited it; narrow's mask is narrower than its group entry.
bool default_acl_saves(const Scene& s, const Ids& ids) {
  const fs::path saves = s.pack / "saves";
  fs::create_directories(saves);
  chmod_to(saves, 0755);
  if (!test::set_default_acl(saves, {{false, ids.other, 7}})) return false;
  acl(saves, {{false, ids.other, 7}});
  test::write_text(saves / "world" / "level.dat", "level");
  fs::create_directory(saves / "narrow");
  acl(saves / "narrow", {{false, ids.other, 7}}, 5);
  return true;
}

// After the default-ACL command: the pack passes, and so does a world made later, and the
// command widened no mask.
void default_acl_fixed(const Scene& s, const Ids&, const std::string& error) {
  EXPECT_EQ(run_fix(s, 0, error, "take that entry away here and below (", "); setfacl is in the package acl"), "0");
  auto pack = OwnedFolder::open(s.pack, false, FolderLinks::followed, FolderReader::game);
  ASSERT_TRUE(pack) << pack.error();
  auto judged = pack->judge_tree("");
  EXPECT_TRUE(judged) << judged.error();
  test::write_text(s.pack / "saves" / "new world" / "region" / "r.0.0.mca", "region");
  judged = pack->judge_tree("");
  EXPECT_TRUE(judged) << judged.error();
  struct stat st {};
  ASSERT_EQ(::stat((s.pack / "saves" / "narrow").c_str(), &st), 0);
  EXPECT_EQ((st.st_mode >> 3) & 7, 5u) << "the mask of saves/narrow";
}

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
    {"a plain folder of another user's on the way, the player not root", FolderReader::launcher,
     [](const Scene& s, const Ids& ids) {
       give(s.way, ids.other);
       return true;
     },
     [](const Scene& s, const Ids& ids) { return belongs_to(real(s.way), ids.other, "0755"); },
     "libraries", Act::write, true},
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
     [](const Scene& s, const Ids& ids) { return acl_user_may_write(real(s.way), "0775", ids.other, "rwx", false); },
     "libraries", Act::write, false, &Scene::pack, FolderLinks::followed,
     // No default ACL hands the entry on: the sticky bit alone holds, below it too.
     [](const Scene& s, const Ids&, const std::string& error) {
       EXPECT_EQ(run_fix(s, 0, error, "set its sticky bit (", ")"), "0");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed, "saves/world", 0777), "");
     }},
    // Its default ACL hands the entry to every folder made below: a sticky bit on it would
    // not keep them out of the next world the game makes, so none is offered.
    {"another user may write the install root through its ACL and its default ACL", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       fs::remove_all(s.pack);
       acl(s.install, {{false, ids.other, 7}});
       if (!test::set_default_acl(s.install, {{false, ids.other, 7}})) return false;
       EXPECT_EQ(::mkdir(s.pack.c_str(), 0755), 0);
       test::write_text(s.pack / "client.jar", "jar");
       return true;
     },
     [](const Scene& s, const Ids&) {
       const std::string f = real(s.install);
       return fmt::format(
           "refused: the user nobody may write to {0} through its ACL (owner root, mode 0775, ACL entry "
           "user:nobody:rwx, also in its default ACL), so nothing in it is used; take that entry away here and below "
           "(setfacl -n -R -x u:nobody,d:u:nobody {0}); setfacl is in the package acl",
           f);
     },
     "", Act::judge_tree, false, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids& ids, const std::string& error) {
       EXPECT_EQ(run_fix(s, 0, error, "here and below (", "); setfacl is in"), "0");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed, "saves/world", 0777), "");
       EXPECT_FALSE(default_acl_names(s.pack, ids.other));
     }},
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
    // The entry stands in the default ACL too, and below: one command clears it all, and
    // what is made later stays the player's.
    {"an ACL entry also in the folder's default ACL, inherited below", FolderReader::game, default_acl_saves,
     [](const Scene& s, const Ids&) {
       const std::string f = real(s.pack / "saves");
       return fmt::format(
           "refused: the user nobody may write to {} through its ACL (owner root, mode 0775, ACL entry "
           "user:nobody:rwx, also in its default ACL) and the game reads it by path, so nothing in it is used; take "
           "that entry away here and below (setfacl -n -R -x u:nobody,d:u:nobody {}); setfacl is in the package acl",
           f, f);
     },
     "", Act::judge_tree, false, &Scene::pack, FolderLinks::followed, default_acl_fixed},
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
    {"a 0333 game folder the player cannot list", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       give(s.pack, ids.player, ids.player);
       give(s.pack / "libraries", ids.player, ids.player);
       chmod_to(s.pack / "libraries", 0333);
       return true;
     },
     [](const Scene& s, const Ids& ids) {
       return world_may_write(real(s.pack / "libraries"), "0333", true, {}, user_name(ids.player), "go");
     },
     "libraries", Act::held_open, true},
    // The game's own folders get no sticky exception; the player's own 1777 folder there is
    // theirs to close (here root plays and owns it), one a link leads to is shared.
    {"a 1777 pack of the player's, root playing", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       test::write_text(s.pack / "mods" / "evil.jar", "evil");
       give(s.pack / "mods" / "evil.jar", ids.other);
       chmod_to(s.pack, 01777);
       return true;
     },
     [](const Scene& s, const Ids&) { return world_may_write(real(s.pack), "1777", true); }},
    {"a 1777 pack of the player's, the player not root", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       give(s.pack, ids.player, ids.player);
       chmod_to(s.pack, 01777);
       return true;
     },
     [](const Scene& s, const Ids& ids) {
       return world_may_write(real(s.pack), "1777", true, {}, user_name(ids.player), "go");
     },
     "libraries", Act::write, true},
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
     "libraries", Act::write, false, &Scene::pack, FolderLinks::followed,
     // The offered chmod o-w changes that folder alone.
     [](const Scene& s, const Ids&, const std::string& error) {
       // The snapshot names entries by their resolved paths: without the link, the folder keeps its own.
       fs::remove(s.pack / "libraries");
       auto after = test::snapshot_tree(s.tmp.path());
       after[fs::relative(hostile_folder(s), s.tmp.path()).string()].mode &= ~S_IWOTH;
       EXPECT_EQ(run_fix(s, 0, error, "take their write access away (", ") or, for a folder shared"), "0");
       EXPECT_EQ(test::snapshot_tree(s.tmp.path()), after);
     }},
    // A link's target is judged from "/" again, wherever the link lies; one to a folder
    // shared on purpose, or not the player's, is pointed elsewhere, never closed.
    {"a link in a pack out of reach into root's 1777 folder within reach", FolderReader::game,
     [](const Scene& s, const Ids&) {
       chmod_to(s.way, 0700);
       link_libraries(s, s.shared, s.shared);
       chmod_to(s.shared, 01777);
       return true;
     },
     [](const Scene& s, const Ids&) {
       return through_link(fmt::format("{} is shared by all users (owner root, mode 1777)", real(s.shared)),
                           s.pack / "libraries");
     }},
    {"a relative link climbing out of reach into root's 1777 folder within reach", FolderReader::game,
     [](const Scene& s, const Ids&) {
       chmod_to(s.way, 0700);
       link_libraries(s, s.shared, "../../../shared");
       chmod_to(s.shared, 01777);
       return true;
     },
     [](const Scene& s, const Ids&) {
       return through_link(fmt::format("{} is shared by all users (owner root, mode 1777)", real(s.shared)),
                           s.pack / "libraries");
     }},
    {"a link to root's 1777 folder, the player not root", FolderReader::game,
     [](const Scene& s, const Ids&) {
       link_libraries(s, s.shared, s.shared);
       chmod_to(s.shared, 01777);
       return true;
     },
     [](const Scene& s, const Ids&) {
       return through_link(fmt::format("{} is shared by all users (owner root, mode 1777)", real(s.shared)),
                           s.pack / "libraries");
     },
     "libraries", Act::write, true},
    {"a link to root's 0777 folder, the player not root", FolderReader::game,
     [](const Scene& s, const Ids&) {
       link_libraries(s, s.shared, s.shared);
       chmod_to(s.shared, 0777);
       return true;
     },
     [](const Scene& s, const Ids&) {
       return through_link(fmt::format("other users may write to {} (owner root, mode 0777)", real(s.shared)),
                           s.pack / "libraries");
     },
     "libraries", Act::write, true},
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
    // The whole Java runtime, not only the way to bin/java; within reach only.
    {"a runtime's 0777 lib holding another user's library", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       give(s.runtime / "lib" / "libjli.so", ids.other);
       chmod_to(s.runtime / "lib", 0777);
       return true;
     },
     [](const Scene& s, const Ids&) { return world_may_write(real(s.runtime / "lib"), "0777", true); }, "",
     Act::judge_tree, false, &Scene::runtime, FolderLinks::stay_inside},
    {"a runtime's conf/security another user may write through its ACL", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       acl(s.runtime / "conf" / "security", {{false, ids.other, 7}});
       return true;
     },
     [](const Scene& s, const Ids& ids) {
       return acl_user_may_write(real(s.runtime / "conf" / "security"), "0775", ids.other, "rwx", true);
     },
     "", Act::judge_tree, false, &Scene::runtime, FolderLinks::stay_inside},
    {"the same runtime out of reach under a 0700 folder", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       chmod_to(s.way, 0700);
       give(s.runtime / "lib" / "libjli.so", ids.other);
       chmod_to(s.runtime / "lib", 0777);
       acl(s.runtime / "conf" / "security", {{false, ids.other, 7}});
       return true;
     },
     kLands, "", Act::judge_tree, false, &Scene::runtime, FolderLinks::stay_inside},
    {"a 0777 runtime folder", FolderReader::game,
     [](const Scene& s, const Ids&) {
       chmod_to(s.runtime, 0777);
       return true;
     },
     [](const Scene& s, const Ids&) { return world_may_write(real(s.runtime), "0777", true); }, "", Act::judge_tree,
     false, &Scene::runtime, FolderLinks::stay_inside},
    {"a runtime's link that leads out of it", FolderReader::game,
     [](const Scene& s, const Ids&) {
       fs::create_symlink(s.victim / "doc.txt", s.runtime / "legal" / "java.base" / "NOTICE");
       return true;
     },
     [](const Scene& s, const Ids&) {
       return fmt::format("refused: {}/legal/java.base/NOTICE leads outside {}", s.runtime.string(),
                          s.runtime.string());
     },
     "", Act::judge_tree, false, &Scene::runtime, FolderLinks::stay_inside},
    {"a runtime within reach whose links stay inside", FolderReader::game, [](const Scene&, const Ids&) { return true; },
     kLands, "", Act::judge_tree, false, &Scene::runtime, FolderLinks::stay_inside},
    // Files of the game's folders, within reach: another user's, or one others may write,
    // wherever it is used.
    {"a 0666 jar within reach", FolderReader::game,
     [](const Scene& s, const Ids&) {
       chmod_to(s.pack / "libraries" / "old.jar", 0666);
       return true;
     },
     [](const Scene& s, const Ids&) { return world_may_write_file(s.pack / "libraries" / "old.jar"); },
     "libraries/old.jar", Act::read},
    {"a 0666 jar out of reach under a 0700 folder", FolderReader::game,
     [](const Scene& s, const Ids&) {
       chmod_to(s.way, 0700);
       chmod_to(s.pack / "libraries" / "old.jar", 0666);
       return true;
     },
     kLands, "libraries/old.jar", Act::read},
    {"another user's jar in the player's 0755 folder", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       give(s.pack / "libraries" / "old.jar", ids.other);
       return true;
     },
     [](const Scene& s, const Ids&) { return their_file(s.pack / "libraries" / "old.jar"); }, "libraries",
     Act::held_open},
    {"a runtime's bin/java a group with another member may write", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       give(s.runtime / "bin" / "java", static_cast<uid_t>(-1), ids.shared_group);
       chmod_to(s.runtime / "bin" / "java", 0775);
       return true;
     },
     [](const Scene& s, const Ids& ids) {
       const std::string f = real(s.runtime / "bin" / "java");
       return file_refused(fmt::format("other members of the group {} may write to the file {} (owner root, mode 0775)",
                                       group_name(ids.shared_group), f),
                           fmt::format("take the group's write access away (chmod g-w {})", f));
     },
     "bin/java", Act::target, false, &Scene::runtime, FolderLinks::stay_inside},
    {"a jar another user may write through its ACL", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       acl(s.pack / "libraries" / "old.jar", {{false, ids.other, 6}}, 6);
       return true;
     },
     [](const Scene& s, const Ids&) {
       const std::string f = real(s.pack / "libraries" / "old.jar");
       return file_refused(
           fmt::format("the user nobody may write to the file {} through its ACL (owner root, mode 0664, ACL entry "
                       "user:nobody:rw-)",
                       f),
           fmt::format("take that entry away (setfacl -n -x u:nobody {}); setfacl is in the package acl", f));
     },
     "", Act::judge_tree},
    // The player's own file or folder behind a link is fixed where it is, and the link
    // stays; root's, for a player who is not root, is fixed at the link.
    {"a jar that is a link to a 0666 file of the player's", FolderReader::game,
     [](const Scene& s, const Ids&) {
       test::write_text(s.shared / "client.jar", "jar");
       chmod_to(s.shared / "client.jar", 0666);
       fs::remove(s.pack / "libraries" / "old.jar");
       fs::create_symlink(s.shared / "client.jar", s.pack / "libraries" / "old.jar");
       return true;
     },
     [](const Scene& s, const Ids&) { return world_may_write_file(s.shared / "client.jar"); }, "libraries",
     Act::held_open, false, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids&, const std::string& error) {
       EXPECT_EQ(run_fix(s, 0, error, "take their write access away (", ")"), "0");
       EXPECT_TRUE(fs::is_symlink(s.pack / "libraries" / "old.jar"));
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed, "libraries/org"), "");
     }},
    {"a jar that is a link to root's 0666 file, the player not root", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       test::write_text(s.shared / "client.jar", "jar");
       chmod_to(s.shared / "client.jar", 0666);
       fs::remove(s.pack / "libraries" / "old.jar");
       fs::create_symlink(s.shared / "client.jar", s.pack / "libraries" / "old.jar");
       return test::give_tree_to(s.install, ids.player);
     },
     [](const Scene& s, const Ids&) {
       return through_link(
           fmt::format("other users may write to the file {} (owner root, mode 0666)", real(s.shared / "client.jar")),
           s.pack / "libraries" / "old.jar", true);
     },
     "", Act::judge_tree, true, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids& ids, const std::string& error) {
       EXPECT_EQ(run_fix(s, ids.player, error, "remove the link (", ") or point it"), "0");
       EXPECT_FALSE(fs::exists(fs::symlink_status(s.pack / "libraries" / "old.jar")));
       EXPECT_EQ(test::read_text(s.shared / "client.jar"), "jar");
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed), "");
     }},
    {"the player's own libraries behind a link, shared through an ACL entry, the player not root",
     FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       link_libraries(s, s.shared / "mnt" / "libs", s.shared / "mnt" / "libs");
       if (!test::give_tree_to(s.tmp.path(), ids.player)) return false;
       acl(s.shared / "mnt" / "libs", {{false, ids.other, 7}});
       return true;
     },
     [](const Scene& s, const Ids& ids) {
       return acl_user_may_write(real(s.shared / "mnt" / "libs"), "0775", ids.other, "rwx", true,
                                 user_name(ids.player));
     },
     "", Act::judge_tree, true, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids& ids, const std::string& error) {
       EXPECT_EQ(run_fix(s, ids.player, error, "take that entry away (", "); setfacl is in"), "0");
       EXPECT_TRUE(fs::is_symlink(s.pack / "libraries"));
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed, "libraries/org", 0777), "");
       EXPECT_TRUE(fs::exists(s.shared / "mnt" / "libs" / "org" / "made.txt"));
     }},
    // What a link in a folder that a link led to climbs out to lies beside that folder,
    // not in the pack.
    {"a folder link out of the pack, and in its folder a link climbing to a 0666 jar", FolderReader::game,
     [](const Scene& s, const Ids&) {
       link_libraries(s, s.shared / "libs", s.shared / "libs");
       test::write_text(s.shared / "evil.jar", "evil");
       chmod_to(s.shared / "evil.jar", 0666);
       fs::create_symlink("../evil.jar", s.shared / "libs" / "x.jar");
       return true;
     },
     [](const Scene& s, const Ids&) { return world_may_write_file(s.shared / "evil.jar"); }, "", Act::judge_tree},
    // A chain of links: the fix is made at the last one crossed from the game's folders.
    {"a link in the pack to a folder of it holding a link out to another user's folder", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       fs::create_directories(s.pack / "event");
       fs::create_directories(s.pack / "b");
       fs::create_directory_symlink("../b", s.pack / "event" / "a");
       fs::create_directories(s.shared);
       give(s.shared, ids.other);
       fs::create_directory_symlink(s.shared, s.pack / "b" / "c");
       return true;
     },
     [](const Scene& s, const Ids&) {
       return fmt::format(
           "refused: {0} belongs to the user nobody (mode 0755), who may rename anything in it, so nothing in it is "
           "used; it is reached through the link {1}; remove the link (rm {1}) or point it at a folder of your own; "
           "what it leads to stays as it is",
           real(s.shared), (s.pack / "b" / "c").string());
     },
     "event/a/c", Act::write, false, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids&, const std::string& error) {
       EXPECT_EQ(run_fix(s, 0, error, "remove the link (", ") or point it"), "0");
       EXPECT_TRUE(fs::is_symlink(s.pack / "event" / "a"));
       EXPECT_TRUE(fs::is_directory(s.shared));
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed, "event/a/c"), "");
     }},
    // Lock files: another user's is a file like any other of the game's; what cannot be
    // taken away is named, with whose it is and what to do.
    {"another user's lock file in the pack", FolderReader::game,
     [](const Scene& s, const Ids& ids) { return their_lock_file(s, ids, false); },
     [](const Scene& s, const Ids&) {
       const std::string f = real(s.pack / ".vq:sync.lock");
       return lock_refused(f, "other users may change it", "a file", lock_removed(f));
     },
     ".vq:sync.lock", Act::lock},
    {"another user's lock file in the pack, the player not root", FolderReader::game,
     [](const Scene& s, const Ids& ids) { return their_lock_file(s, ids, true); },
     [](const Scene& s, const Ids&) {
       const std::string f = real(s.pack / ".vq:sync.lock");
       return lock_refused(f, "other users may change it", "a file", lock_removed(f));
     },
     ".vq:sync.lock", Act::lock, true, &Scene::pack, FolderLinks::followed,
     // Not the player's to write: rm alone would ask first.
     [](const Scene& s, const Ids& ids, const std::string& error) {
       EXPECT_EQ(run_fix(s, ids.player, error, "remove it (", ");"), "0");
       EXPECT_FALSE(fs::exists(s.pack / ".vq:sync.lock"));
       const Row again{"the lock again", FolderReader::game, {}, {}, ".vq:sync.lock", Act::lock};
       EXPECT_EQ(test::text_as_user(ids.player, [&again, &s] { return act(again, s); }), "");
     }},
    {"another user's lock file in a launcher folder, the player not root", FolderReader::launcher,
     [](const Scene& s, const Ids& ids) { return their_lock_file(s, ids, true); },
     [](const Scene& s, const Ids&) {
       const std::string f = real(s.pack / ".vq:sync.lock");
       return lock_refused(f, "Permission denied (os error 13)", "a file", lock_removed(f));
     },
     ".vq:sync.lock", Act::lock, true},
    {"another user's FIFO at the lock's name in root's 1777 folder, the player not root", FolderReader::launcher,
     [](const Scene& s, const Ids& ids) {
       test::make_fifo(s.pack / "libraries" / ".vq:sync.lock");
       give(s.pack / "libraries" / ".vq:sync.lock", ids.other);
       chmod_to(s.pack / "libraries", 01777);
       return true;
     },
     [](const Scene& s, const Ids&) {
       return lock_refused(real(s.pack / "libraries" / ".vq:sync.lock"), "Operation not permitted (os error 1)",
                           "a FIFO", "use a folder of your own instead");
     },
     "libraries/.vq:sync.lock", Act::lock, true},
    // Each fix is made for the thing it names, from what that thing is; each offered
    // command is run, then the next start judges again, then the next folder the game makes.
    // The install root's default ACL hands another user's entry down: the pack made 0755
    // masks it, saves made 0777 does not; the fix clears it where it comes from.
    {"an ACL entry inherited from the install root's default ACL, the player not root", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       fs::remove_all(s.pack);
       give(s.install, ids.player, ids.player);
       if (!test::set_default_acl(s.install, {{false, ids.other, 7}})) return false;
       for (const auto& [p, mode] : {std::pair{s.pack, 0755}, std::pair{s.pack / "saves", 0777}}) {
         EXPECT_EQ(::mkdir(p.c_str(), static_cast<mode_t>(mode)), 0) << p;
         give(p, ids.player, ids.player);
       }
       return true;
     },
     [](const Scene& s, const Ids& ids) {
       const std::string a = real(s.install);
       return fmt::format(
           "refused: the user nobody may write to {} through its ACL (owner {}, mode 0775, ACL entry user:nobody:rwx, "
           "also in its default ACL) and the game reads it by path, so nothing in it is used; the entry comes from the "
           "default ACL of {}; take it away there and below (setfacl -n -R -x u:nobody,d:u:nobody {}); setfacl is in "
           "the package acl",
           real(s.pack / "saves"), user_name(ids.player), a, a);
     },
     "", Act::judge_tree, true, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids& ids, const std::string& error) {
       EXPECT_EQ(run_fix(s, ids.player, error, "take it away there and below (", "); setfacl is in"), "0");
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed, "screenshots", 0777), "");
       EXPECT_FALSE(default_acl_names(s.install, ids.other));
       EXPECT_FALSE(default_acl_names(s.pack, ids.other));
     }},
    {"an ACL entry inherited from the pack's default ACL alone", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       if (!test::set_default_acl(s.pack, {{false, ids.other, 7}})) return false;
       EXPECT_EQ(::mkdir((s.pack / "saves").c_str(), 0777), 0);
       return true;
     },
     [](const Scene& s, const Ids&) {
       const std::string a = real(s.pack);
       return fmt::format(
           "refused: the user nobody may write to {} through its ACL (owner root, mode 0775, ACL entry user:nobody:rwx, "
           "also in its default ACL) and the game reads it by path, so nothing in it is used; the entry comes from the "
           "default ACL of {}; take it away there and below (setfacl -n -R -x u:nobody,d:u:nobody {}); setfacl is in "
           "the package acl",
           real(s.pack / "saves"), a, a);
     },
     "", Act::judge_tree, false, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids& ids, const std::string& error) {
       EXPECT_EQ(run_fix(s, 0, error, "take it away there and below (", "); setfacl is in"), "0");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed, "screenshots", 0777), "");
       EXPECT_FALSE(default_acl_names(s.pack, ids.other));
     }},
    // A read share handed down on purpose is no write: the folder's own entry is cleared
    // alone, and the share stays where it comes from.
    {"a read share down from the install root, and write for the same user on saves, the player not root",
     FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       fs::create_directories(s.pack / "saves");
       if (!test::give_tree_to(s.install, ids.player)) return false;
       const std::string share =
           fmt::format("setfacl -R -m u:nobody:rX,d:u:nobody:rX {} 2>/dev/null", s.install.string());
       if (std::system(share.c_str()) != 0) return false;
       return std::system(("setfacl -m u:nobody:rwx " + (s.pack / "saves").string()).c_str()) == 0;
     },
     [](const Scene& s, const Ids& ids) {
       return acl_user_may_write(real(s.pack / "saves"), "0775", ids.other, "rwx", true, user_name(ids.player));
     },
     "", Act::judge_tree, true, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids& ids, const std::string& error) {
       EXPECT_EQ(run_fix(s, ids.player, error, "take that entry away (", "); setfacl is in"), "0");
       EXPECT_TRUE(default_acl_names(s.install, ids.other));
       EXPECT_TRUE(default_acl_names(s.pack / "saves", ids.other));
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed, "saves/world", 0777), "");
     }},
    // A link is fixed at the link: the command never names what it leads to.
    {"a link in the pack to another user's jar outside, the player not root", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       test::write_text(s.shared / "ext.jar", "ext");
       give(s.shared / "ext.jar", ids.other);
       fs::create_symlink(s.shared / "ext.jar", s.pack / "libraries" / "ext.jar");
       return test::give_tree_to(s.install, ids.player);
     },
     [](const Scene& s, const Ids&) {
       return through_link(fmt::format("the file {} belongs to the user nobody (mode 0644), who may change it at any time",
                                       real(s.shared / "ext.jar")),
                           s.pack / "libraries" / "ext.jar", true);
     },
     "", Act::judge_tree, true, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids& ids, const std::string& error) {
       EXPECT_NE(error.find("(rm " + (s.pack / "libraries" / "ext.jar").string() + ")"), std::string::npos);
       EXPECT_EQ(run_fix(s, ids.player, error, "remove the link (", ") or point it"), "0");
       EXPECT_FALSE(fs::exists(fs::symlink_status(s.pack / "libraries" / "ext.jar")));
       EXPECT_EQ(test::read_text(s.shared / "ext.jar"), "ext");
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed, "libraries/org"), "");
     }},
    {"a linked libraries leading to another user's jar outside, the player not root", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       link_libraries(s, s.shared / "libs", s.shared / "libs");
       test::write_text(s.shared / "libs" / "ext.jar", "ext");
       give(s.shared / "libs" / "ext.jar", ids.other);
       return test::give_tree_to(s.install, ids.player);
     },
     [](const Scene& s, const Ids&) {
       return through_link(fmt::format("the file {} belongs to the user nobody (mode 0644), who may change it at any time",
                                       real(s.shared / "libs" / "ext.jar")),
                           s.pack / "libraries", true);
     },
     "", Act::judge_tree, true, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids& ids, const std::string& error) {
       EXPECT_EQ(run_fix(s, ids.player, error, "remove the link (", ") or point it"), "0");
       EXPECT_FALSE(fs::exists(fs::symlink_status(s.pack / "libraries")));
       EXPECT_EQ(test::read_text(s.shared / "libs" / "ext.jar"), "ext");
       EXPECT_EQ(test::read_text(s.shared / "libs" / "old.jar"), "old");
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed, "libraries"), "");
     }},
    // Another user's folder inside the player's own pack is given back.
    {"another user's mods inside the player's pack", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       test::write_text(s.pack / "mods" / "theirs.jar", "theirs");
       give(s.pack / "mods" / "theirs.jar", ids.other);
       give(s.pack / "mods", ids.other);
       return true;
     },
     [](const Scene& s, const Ids& ids) { return give_back(real(s.pack / "mods"), ids.other, "0755"); }, "",
     Act::judge_tree, false, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids&, const std::string& error) {
       EXPECT_EQ(run_fix(s, 0, error, "give it back to you (", ")"), "0");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed, "mods/sub"), "");
     }},
    // Only what that user owns is given back: a hard link in their folder to someone
    // else's file keeps that file's owner.
    {"another user's mods inside the pack of a player not root, holding hard links to a third user's file and root's",
     FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       const uid_t third = ids.player + 1;
       if (::getpwuid(third) != nullptr || !test::give_tree_to(s.pack, ids.player)) return false;
       test::write_text(s.pack / "mods" / "theirs.jar", "theirs");
       test::write_text(s.shared / "third.jar", "third");
       test::write_text(s.shared / "roots.jar", "root's");
       give(s.shared / "third.jar", third);
       fs::create_hard_link(s.shared / "third.jar", s.pack / "mods" / "third.jar");
       fs::create_hard_link(s.shared / "roots.jar", s.pack / "mods" / "roots.jar");
       give(s.pack / "mods" / "theirs.jar", ids.other);
       give(s.pack / "mods", ids.other);
       return true;
     },
     [](const Scene& s, const Ids& ids) { return give_back(real(s.pack / "mods"), ids.other, "0755", ids.player); },
     "", Act::judge_tree, true, &Scene::pack, FolderLinks::followed,
     // Only root can give it back: run as root, as sudo would.
     [](const Scene& s, const Ids& ids, const std::string& error) {
       EXPECT_EQ(run_fix(s, 0, error, "give it back to you (sudo ", ")"), "0");
       const auto owner = [](const fs::path& p) {
         struct stat st {};
         return ::lstat(p.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
       };
       EXPECT_EQ(owner(s.pack / "mods"), ids.player);
       EXPECT_EQ(owner(s.pack / "mods" / "theirs.jar"), ids.player);
       EXPECT_EQ(owner(s.shared / "third.jar"), ids.player + 1);
       EXPECT_EQ(owner(s.shared / "roots.jar"), 0u);
       // The folder passes; what is left is the third user's file in it, with a fix of its own.
       const std::string next = judged(s, ids.player, &Scene::pack, FolderLinks::followed);
       const std::string f = real(s.pack / "mods" / "third.jar");
       EXPECT_EQ(next, file_refused(fmt::format("the file {} belongs to the user {} (mode 0644), who may change it at "
                                                "any time",
                                                f, ids.player + 1),
                                    fmt::format("remove it (rm -f {}); a file the pack lists comes back with the next "
                                                "file check, any other is lost",
                                                f)));
       EXPECT_EQ(run_fix(s, ids.player, next, "remove it (", ");"), "0");
       EXPECT_EQ(test::read_text(s.shared / "third.jar"), "third");
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed, "mods/sub"), "");
     }},
    // Inside a Java runtime the fix is the whole runtime, fetched again by the next Play.
    // Read-only, as an archive unpacks a runtime: rm alone would ask before each file.
    {"another user's library in the read-only runtime of a player not root", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       if (!test::give_tree_to(s.install, ids.player)) return false;
       give(s.runtime / "lib" / "libjli.so", ids.other);
       read_only_tree(s.runtime);
       return true;
     },
     [](const Scene& s, const Ids&) {
       return file_refused(
           fmt::format("the file {} belongs to the user nobody (mode 0444), who may change it at any time",
                       real(s.runtime / "lib" / "libjli.so")),
                           fmt::format("remove the Java runtime (chmod -R u+rwX {0} 2>/dev/null; rm -rf {0}); the "
                                       "next Play fetches it again",
                                       real(s.runtime)));
     },
     "", Act::judge_tree, true, &Scene::runtime, FolderLinks::stay_inside,
     [](const Scene& s, const Ids& ids, const std::string& error) {
       EXPECT_EQ(run_fix(s, ids.player, error, "remove the Java runtime (", "); the next Play"), "0");
       EXPECT_FALSE(fs::exists(s.runtime));
       // Fetched again as the player.
       test::write_text(s.runtime / "bin" / "java", "#!/bin/sh\n");
       ASSERT_TRUE(test::give_tree_to(s.runtime, ids.player));
       EXPECT_EQ(judged(s, ids.player, &Scene::runtime, FolderLinks::stay_inside), "");
       EXPECT_EQ(judged(s, ids.player, &Scene::runtime, FolderLinks::stay_inside, "lib"), "");
     }},
    {"another user's lib folder in the runtime of a player not root", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       if (!test::give_tree_to(s.install, ids.player)) return false;
       return test::give_tree_to(s.runtime / "lib", ids.other);
     },
     [](const Scene& s, const Ids& ids) {
       return fmt::format(
           "refused: {} belongs to the user nobody (mode 0755), who may rename anything in it, so nothing in it is "
           "used; remove the Java runtime (sudo rm -rf {}); the next Play fetches it again",
           real(s.runtime / "lib"), real(s.runtime));
       (void)ids;
     },
     "", Act::judge_tree, true, &Scene::runtime, FolderLinks::stay_inside,
     [](const Scene& s, const Ids&, const std::string& error) {
       EXPECT_EQ(run_fix(s, 0, error, "remove the Java runtime (sudo ", "); the next Play"), "0");
       EXPECT_FALSE(fs::exists(s.runtime));
       EXPECT_TRUE(fs::exists(s.install / "techno" / "client.jar"));
     }},
    {"another user's library in the runtime, root playing", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       give(s.runtime / "lib" / "libjli.so", ids.other);
       return true;
     },
     [](const Scene& s, const Ids&) {
       return file_refused(fmt::format("the file {} belongs to the user nobody (mode 0644), who may change it at any time",
                                       real(s.runtime / "lib" / "libjli.so")),
                           fmt::format("remove the Java runtime (chmod -R u+rwX {0} 2>/dev/null; rm -rf {0}); the "
                                       "next Play fetches it again",
                                       real(s.runtime)));
     },
     "", Act::judge_tree, false, &Scene::runtime, FolderLinks::stay_inside,
     [](const Scene& s, const Ids&, const std::string& error) {
       EXPECT_EQ(run_fix(s, 0, error, "remove the Java runtime (", "); the next Play"), "0");
       EXPECT_FALSE(fs::exists(s.runtime));
     }},
    // A removed file says what comes back after it, by its role in the pack.
    {"another user's options.txt: nothing makes it again", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       test::write_text(s.pack / "options.txt", "fov:70");
       give(s.pack / "options.txt", ids.other);
       return true;
     },
     [](const Scene& s, const Ids&) {
       return their_file(s.pack / "options.txt", "nothing makes it again, so what it holds is lost");
     },
     "options.txt", Act::read, false, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids&, const std::string& error) {
       EXPECT_EQ(run_fix(s, 0, error, "remove it (", ");"), "0");
       EXPECT_FALSE(fs::exists(s.pack / "options.txt"));
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed, "saves"), "");
     }},
    {"another user's mod the pack may list", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       test::write_text(s.pack / "mods" / "x.jar", "x");
       give(s.pack / "mods" / "x.jar", ids.other);
       return true;
     },
     [](const Scene& s, const Ids&) {
       return their_file(s.pack / "mods" / "x.jar",
                         "a file the pack lists comes back with the next file check, any other is lost");
     },
     "", Act::judge_tree, false, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids&, const std::string& error) {
       EXPECT_EQ(run_fix(s, 0, error, "remove it (", ");"), "0");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed, "mods/sub"), "");
     }},
    {"another user's switched-off mod: not read by the game", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       test::write_text(s.pack / ".optional_off" / "mods" / "x.jar", "x");
       give(s.pack / ".optional_off" / "mods" / "x.jar", ids.other);
       return true;
     },
     [](const Scene& s, const Ids&) {
       const std::string f = real(s.pack / ".optional_off" / "mods" / "x.jar");
       return fmt::format(
           "refused: the file {} belongs to the user nobody (mode 0644), who may change it at any time, so it is not "
           "used; remove it (rm -f {}); a switched-off mod comes back when it is switched on again",
           f, f);
     },
     "", Act::judge_tree, false, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids&, const std::string& error) {
       EXPECT_EQ(run_fix(s, 0, error, "remove it (", ");"), "0");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed), "");
     }},
    // A name that is not text: the command names it in bash's $'...', and works there.
    {"a 0777 folder whose name is not valid UTF-8", FolderReader::game,
     [](const Scene& s, const Ids&) {
       fs::create_directories(s.pack / "mods\xff\xfe'x");
       chmod_to(s.pack / "mods\xff\xfe'x", 0777);
       return true;
     },
     [](const Scene& s, const Ids&) {
       return world_may_write(real(s.pack / "mods\xff\xfe'x"), "0777", true,
                              fmt::format("$'{}/mods\\xff\\xfe\\'x'", real(s.pack)));
     },
     "", Act::judge_tree, false, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids&, const std::string& error) {
       EXPECT_EQ(run_fix(s, 0, error, "take their write access away (", ")"), "0");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed, "mods\xff\xfe'x/sub"), "");
     }},
    // Control bytes in a name: pasted raw, readline would act on them (a carriage return
    // ends the line there, and what follows runs as a command of its own).
    {"a 0777 folder whose name holds control bytes", FolderReader::game,
     [](const Scene& s, const Ids&) {
       fs::create_directories(s.pack / kControlName);
       chmod_to(s.pack / kControlName, 0777);
       return true;
     },
     [](const Scene& s, const Ids&) {
       return world_may_write(real(s.pack / kControlName), "0777", true,
                              fmt::format("$'{}/a\\x15touch PWNED\\x0db'", real(s.pack)));
     },
     "", Act::judge_tree, false, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids&, const std::string& error) {
       const std::string fix = test::command_between(error, "take their write access away (", ")");
       EXPECT_TRUE(std::ranges::none_of(fix, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
           << fix;
       EXPECT_EQ(run_fix(s, 0, error, "take their write access away (", ")"), "0");
       EXPECT_FALSE(fs::exists(s.tmp.path() / "PWNED"));
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed, fs::path(kControlName) / "sub"), "");
     }},
    // One refusal covers everything the same fix would: what forums answer to any
    // permission error, `chmod -R 777` on a pack after some play, is closed by one paste.
    {"chmod -R 777 on a pack after some play, the player not root", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       test::write_text(s.pack / "saves" / "world" / "region" / "r.0.0.mca", "region");
       test::write_text(s.pack / "config" / "mod.cfg", "cfg");
       test::write_text(s.pack / "mods" / "a.jar", "a");
       if (!test::give_tree_to(s.install, ids.player)) return false;
       return std::system(("chmod -R 777 " + s.pack.string()).c_str()) == 0;
     },
     [](const Scene& s, const Ids& ids) {
       const std::string f = real(s.pack), me = user_name(ids.player);
       return fmt::format(
           "refused: other users may write to {0} (owner {1}, mode 0777) and the game reads it by path, so nothing "
           "in it is used; entries of yours open to others under {0}: {2}; take write access away from all of them "
           "({3})",
           f, me, entries_with(s.pack, 0777), narrow_tree(f, me, "go"));
     },
     "", Act::judge_tree, true, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids& ids, const std::string& error) {
       EXPECT_EQ(run_fix(s, ids.player, error, "take write access away from all of them (", ")"), "0");
       EXPECT_EQ(entries_with(s.pack, 022), 0u);
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed, "saves/new world"), "");
     }},
    // The command covers only what the player owns, and follows no link: another user's
    // file and a linked folder keep their modes, each left to a fix of its own.
    {"chmod -R 777 on a pack holding another user's file and a link out, root playing", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       test::write_text(s.pack / "mods" / "theirs.jar", "theirs");
       test::write_text(s.shared / "mine" / "pic.png", "pic");
       fs::create_directory_symlink(s.shared / "mine", s.pack / "screenshots");
       if (std::system(("chmod -R 777 " + s.pack.string() + " " + (s.shared / "mine").string()).c_str()) != 0)
         return false;
       give(s.pack / "mods" / "theirs.jar", ids.other);
       return true;
     },
     [](const Scene& s, const Ids&) {
       const std::string f = real(s.pack);
       // Another user's file and the folder behind the link are not counted.
       return fmt::format(
           "refused: other users may write to {0} (owner root, mode 0777) and the game reads it by path, so nothing "
           "in it is used; entries of yours open to others under {0}: {1}; take write access away from all of them "
           "({2})",
           f, entries_with(s.pack, 0777) - 1, narrow_tree(f, "root", "o"));
     },
     "", Act::judge_tree, false, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids&, const std::string& error) {
       EXPECT_EQ(run_fix(s, 0, error, "take write access away from all of them (", ")"), "0");
       const auto mode = [](const fs::path& p) {
         struct stat st {};
         return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
       };
       EXPECT_EQ(mode(s.pack / "mods" / "theirs.jar"), 0777u);
       EXPECT_EQ(mode(s.shared / "mine"), 0777u);
       EXPECT_EQ(mode(s.shared / "mine" / "pic.png"), 0777u);
       EXPECT_EQ(mode(s.pack / "mods"), 0775u);  // root's group has no one else in it
       // What is left gets its own command.
       EXPECT_NE(judged(s, 0, &Scene::pack, FolderLinks::followed), "");
     }},
    // Both write bits in one command where the group has another member too.
    {"a 0777 folder whose group has another member", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       give(s.pack / "libraries", static_cast<uid_t>(-1), ids.shared_group);
       chmod_to(s.pack / "libraries", 0777);
       return true;
     },
     [](const Scene& s, const Ids&) {
       return world_may_write(real(s.pack / "libraries"), "0777", true, {}, "root", "go");
     },
     "", Act::judge_tree, false, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids&, const std::string& error) {
       EXPECT_EQ(run_fix(s, 0, error, "take their write access away (", ")"), "0");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed, "libraries/org"), "");
     }},
    {"a 0666 jar whose group has another member", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       give(s.pack / "libraries" / "old.jar", static_cast<uid_t>(-1), ids.shared_group);
       chmod_to(s.pack / "libraries" / "old.jar", 0666);
       return true;
     },
     [](const Scene& s, const Ids&) {
       const std::string f = real(s.pack / "libraries" / "old.jar");
       return file_refused(fmt::format("other users may write to the file {} (owner root, mode 0666)", f),
                           fmt::format("take their write access away (chmod go-w {})", f));
     },
     "libraries/old.jar", Act::read, false, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids&, const std::string& error) {
       EXPECT_EQ(run_fix(s, 0, error, "take their write access away (", ")"), "0");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed), "");
     }},
    // A world another member of the player's group made under umask 002: the line that
    // takes it back closes it too.
    {"a world another member of the group made in the pack of a player not root", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       const fs::path world = s.pack / "saves" / "world";
       test::write_text(world / "region" / "r.0.0.mca", "region");
       test::write_text(world / "level.dat", "level");
       if (!test::give_tree_to(s.install, ids.player)) return false;
       for (const auto& p : {world, world / "region", world / "region" / "r.0.0.mca", world / "level.dat"}) {
         give(p, ids.other, ids.player);
         chmod_to(p, fs::is_directory(p) ? 0775 : 0664);
       }
       return true;
     },
     [](const Scene& s, const Ids& ids) {
       return give_back(real(s.pack / "saves" / "world"), ids.other, "0775", ids.player);
     },
     "", Act::judge_tree, true, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids& ids, const std::string& error) {
       // Only root can give it back: run as root, as sudo would.
       EXPECT_EQ(run_fix(s, 0, error, "give it back to you (sudo ", ")"), "0");
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed, "saves/world/DIM1"), "");
     }},
    // A group's default ACL (a lab's or a family's shared folder) hands the group write to
    // all the game makes: closed where it comes from, so the next world passes.
    {"an install root with a group's default ACL g::rwx", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       fs::remove_all(s.install);
       EXPECT_EQ(::mkdir(s.install.c_str(), 0755), 0);
       give(s.install, static_cast<uid_t>(-1), ids.shared_group);
       chmod_to(s.install, 02775);
       if (std::system(("setfacl -d -m g::rwx " + s.install.string() + " 2>/dev/null").c_str()) != 0) return false;
       for (const char* d : {"techno", "techno/saves", "techno/saves/world"})
         EXPECT_EQ(::mkdir((s.install / d).c_str(), 0777), 0) << d;
       test::write_text(s.pack / "client.jar", "jar");
       test::write_text(s.pack / "libraries" / "old.jar", "old");
       return true;
     },
     [](const Scene& s, const Ids& ids) {
       const std::string f = real(s.install);
       return fmt::format(
           "refused: other members of the group {0} may write to {1} (owner root, mode 2775), so nothing in it is "
           "used; entries of yours open to others under {1}: {2}, and the default ACL of {1} gives write to what is "
           "made there; take write access away from all of them and from that default ACL (setfacl -n -R -d -m "
           "g::r-x {1}; {3}); setfacl is in the package acl",
           group_name(ids.shared_group), f, entries_with(s.install, 020), narrow_tree(f, "root", "g"));
     },
     "", Act::judge_tree, false, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids&, const std::string& error) {
       EXPECT_EQ(run_fix(s, 0, error, "and from that default ACL (", "); setfacl is in"), "0");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed, "saves/world2", 0777), "");
       EXPECT_EQ(judged(s, 0, &Scene::pack, FolderLinks::followed, "saves/world/DIM1", 0777), "");
     }},
    // The link named for removal is the player's own, in the pack: the first that leads out.
    {"mods leading to root's folder that holds a link to another user's folder, the player not root",
     FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       fs::create_directories(s.shared / "theirs");
       give(s.shared / "theirs", ids.other);
       fs::create_directory_symlink(s.shared / "theirs", s.shared / "opt");
       fs::create_directory_symlink(s.shared, s.pack / "mods");
       return test::give_tree_to(s.install, ids.player);
     },
     [](const Scene& s, const Ids&) {
       return fmt::format(
           "refused: {0} belongs to the user nobody (mode 0755), who may rename anything in it, so nothing in it is "
           "used; it is reached through the link {1}; remove the link (rm {1}) or point it at a folder of your own; "
           "what it leads to stays as it is",
           real(s.shared / "theirs"), (s.pack / "mods").string());
     },
     "", Act::judge_tree, true, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids& ids, const std::string& error) {
       EXPECT_EQ(run_fix(s, ids.player, error, "remove the link (", ") or point it"), "0");
       EXPECT_TRUE(fs::is_symlink(s.shared / "opt"));
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed, "mods/sub"), "");
     }},
    // Behind a link to the player's own folder, another user's file is removed there.
    {"the player's own linked mods holding another user's jar, the player not root", FolderReader::game,
     [](const Scene& s, const Ids& ids) {
       test::write_text(s.shared / "mine" / "theirs.jar", "theirs");
       fs::create_directory_symlink(s.shared / "mine", s.pack / "mods");
       if (!test::give_tree_to(s.install, ids.player) || !test::give_tree_to(s.shared / "mine", ids.player))
         return false;
       give(s.shared / "mine" / "theirs.jar", ids.other);
       return true;
     },
     [](const Scene& s, const Ids&) {
       return their_file(s.shared / "mine" / "theirs.jar", "nothing makes it again, so what it holds is lost");
     },
     "", Act::judge_tree, true, &Scene::pack, FolderLinks::followed,
     [](const Scene& s, const Ids& ids, const std::string& error) {
       EXPECT_EQ(run_fix(s, ids.player, error, "remove it (", ");"), "0");
       EXPECT_TRUE(fs::is_symlink(s.pack / "mods"));
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed), "");
       EXPECT_EQ(judged(s, ids.player, &Scene::pack, FolderLinks::followed, "mods/sub"), "");
     }},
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

TEST(FolderRule, OnlyWhatNoOtherUserCanChangeIsUsed) {
  const auto other = test::other_user();
  const auto group = test::shared_group();
  const auto player = test::nameless_user();
  if (!other || !group || !player) GTEST_SKIP() << "needs root and the user nobody to make entries of another user";
  const Ids ids{*other, *group, *player};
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

    const std::string error =
        row.not_root ? test::text_as_user(ids.player, [&row, &s] { return act(row, s); }) : act(row, s);
    if (expected.empty()) {
      EXPECT_EQ(error, "");
      if (row.act == Act::write) {
        EXPECT_EQ(test::read_text(s.pack / row.sub / "new.jar"), "new");
        EXPECT_FALSE(fs::exists(s.pack / row.sub / "old.jar"));
      }
    } else {
      EXPECT_EQ(error, expected);
      EXPECT_TRUE(platform::is_refusal(error));
      // Every refusal of a folder, a file or a lock file stops a walk as a refused folder does.
      EXPECT_EQ(platform::is_untrusted_folder(error),
                error.find(" leads outside ") == std::string::npos && error.find(" was made by another user ") == std::string::npos);
      EXPECT_EQ(test::snapshot_tree(s.tmp.path()), before);
    }
    if (row.after) row.after(s, ids, error);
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

// Each name a command holds is one shell word that, pasted into bash, is those very
// bytes: bare, in single quotes, or in $'...' where the bytes are not text (overlong forms,
// surrogates, past U+10FFFF) or hold a control byte readline would act on.
TEST(FolderRule, EveryNameIsOneWordOfItsOwnBytes) {
  struct NameRow {
    std::string name;
    std::string word;
  };
  const NameRow rows[] = {
      {"mods-1.2_b@x+y=z:a,b%", "mods-1.2_b@x+y=z:a,b%"},
      {"my games", "'my games'"},
      {"it's $(x) `y` !z", "'it'\\''s $(x) `y` !z'"},
      {"\xd0\x98\xd0\xb3\xd1\x80\xd1\x8b", "'\xd0\x98\xd0\xb3\xd1\x80\xd1\x8b'"},
      {"a\x15touch x\rb", "$'a\\x15touch x\\x0db'"},
      {"tab\there", "$'tab\\x09here'"},
      {"del\x7f", "$'del\\x7f'"},
      {"over\xc0\xaflong", "$'over\\xc0\\xaflong'"},
      {"sur\xed\xa0\x80", "$'sur\\xed\\xa0\\x80'"},
      {"past\xf4\x90\x80\x80", "$'past\\xf4\\x90\\x80\\x80'"},
      {"cut\xe2\x82", "$'cut\\xe2\\x82'"},
      {"q'\xff\\", "$'q\\'\\xff\\\\'"},
  };
  test::TempDir tmp;
  for (const NameRow& row : rows) {
    SCOPED_TRACE(row.word);
    const std::string word = platform::shell_word(row.name);
    EXPECT_EQ(word, row.word);
    const auto pasted = test::paste_command("printf %s " + word + " > out", 0, tmp.path());
    EXPECT_EQ(pasted.status, 0) << pasted.transcript;
    EXPECT_EQ(test::read_text(tmp.path() / "out"), row.name);
  }
}

}  // namespace
}  // namespace vella
