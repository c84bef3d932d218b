// Folders other local users can reach, from "/" to the install root and down through
// every link the player made. A folder another user owns, or one they may write (mode
// bits or ACL), is refused whole and the command names it; on the way to a folder, a
// sticky one serves but a link or folder another user made there is not followed; the
// game's own folders get no sticky exception. A folder no one else can reach is the
// player's whatever its mode. The player's own links and folders work as before.

#include "core/app_core.hpp"
#include "core/flags.hpp"
#include "game/java/java_major.hpp"
#include "game/java/java_runtime.hpp"
#include "game/java/runtime_folder.hpp"
#include "platform/crypto.hpp"
#include "platform/owned_folder.hpp"
#include "support/command_env.hpp"
#include "support/command_harness.hpp"
#include "support/fake_routes.hpp"
#include "support/hostile_folder.hpp"
#include "support/pasted_command.hpp"
#include "support/stage_log.hpp"
#include "support/temp_dir.hpp"
#include "sync/fingerprint.hpp"
#include "sync/optional_files.hpp"
#include "sync/pack_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <set>
#include <thread>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vella::sync {
namespace {

namespace fs = std::filesystem;
using crypto::sha256_hex;
using nlohmann::json;

void give_to(const fs::path& p, uid_t uid) { ASSERT_TRUE(test::give_to(p, uid)) << p; }

void set_mode(const fs::path& p, mode_t mode, std::optional<gid_t> gid = std::nullopt) {
  if (gid) {
    ASSERT_TRUE(test::give_to(p, static_cast<uid_t>(-1), *gid)) << p;
  }
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

// Runs `work` on a thread of its own without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH in
// its effective set (capabilities are per thread; the threads it starts inherit them): root
// then cannot list a folder its mode forbids, as a player cannot.
void without_dac(const std::function<void()>& work) {
  std::thread t([&work] {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    ASSERT_EQ(::syscall(SYS_capget, &head, data), 0);
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ASSERT_EQ(::syscall(SYS_capset, &head, data), 0);
    work();
  });
  t.join();
}

// The digests of every file below `dir`, to tell whether any of them was hashed.
std::set<std::string> digests_below(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& [rel, st] : test::snapshot_tree(dir))
    if (S_ISREG(st.mode)) out.insert(sha256_hex(st.bytes));
  return out;
}

// How the errors name a folder or entry: by its real place.
std::string shown(const fs::path& p) { return (fs::canonical(p.parent_path()) / p.filename()).string(); }

struct Layout {
  fs::path root, pack, shared, victim, own;
};

// In the folder "shared": the other user's link "cache" -> victim and folder "evil"
// holding their link "x" -> victim, and the player's own link "mine" -> own and folder
// "config". The pack's links lead through it: libraries -> shared/mine, mods ->
// shared/cache/sub, saves -> shared/evil/x, config -> shared/config.
Layout make_layout(const fs::path& tmp, mode_t shared_mode, uid_t other) {
  Layout l{tmp / "root", tmp / "root" / "techno", tmp / "shared", tmp / "victim", tmp / "own"};
  test::write_text(l.victim / "doc.txt", "letter");
  test::write_text(l.victim / "sub" / "deep.txt", "diary");
  test::write_text(l.own / "x.jar", "mine");
  test::write_text(l.pack / "client.jar", "jar");
  test::write_text(l.shared / "config" / "a.cfg", "cfg");
  ::chmod(l.shared.c_str(), shared_mode);
  fs::create_directory_symlink(l.shared / "mine", l.pack / "libraries");
  fs::create_directory_symlink(l.shared / "cache" / "sub", l.pack / "mods");
  fs::create_directory_symlink(l.shared / "evil" / "x", l.pack / "saves");
  fs::create_directory_symlink(l.shared / "config", l.pack / "config");
  fs::create_directory_symlink(l.own, l.shared / "mine");
  fs::create_directory_symlink(l.victim, l.shared / "cache");
  give_to(l.shared / "cache", other);
  fs::create_directories(l.shared / "evil");
  fs::create_directory_symlink(l.victim, l.shared / "evil" / "x");
  give_to(l.shared / "evil" / "x", other);
  give_to(l.shared / "evil", other);
  return l;
}

const std::vector<std::string> kThroughPlanted = {"mods/deep.txt", "saves/doc.txt", "saves/sub/deep.txt"};

std::vector<std::string> keys_of(const Fingerprint& map) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : map) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A folder shared on purpose (sticky, world-writable) on the way to the pack's links'
// targets: the other user's link and folder there are passed over, the player's own
// link and folder in it are followed.
TEST(PlantedLinks, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  const auto other = test::other_user();
  if (!other) GTEST_SKIP() << "needs root to make entries of another user";
  test::TempDir tmp;
  const Layout l = make_layout(tmp.path(), 01777, *other);
  const auto before = test::snapshot_tree(l.victim);

  auto map = fingerprint_pack_dir(l.root, "techno");
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(keys_of(*map), (std::vector<std::string>{"client.jar", "config/a.cfg", "libraries/x.jar"}));

  EXPECT_TRUE(prune_build_files(l.root, "techno", kThroughPlanted));
  EXPECT_EQ(test::snapshot_tree(l.victim), before);

  auto pack = platform::OwnedFolder::open(l.pack, false, platform::FolderLinks::followed,
                                          platform::FolderReader::game);
  ASSERT_TRUE(pack) << pack.error();
  for (const char* rel : {"mods/new.jar", "saves/new.jar"}) {
    SCOPED_TRACE(rel);
    const auto w = pack->write_file(rel, "payload");
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().starts_with("refused: ")) << w.error();
    EXPECT_FALSE(pack->target_info(rel));
  }
  EXPECT_EQ(test::snapshot_tree(l.victim), before);

  // The player's own link and folder in the shared folder are followed as before.
  ASSERT_TRUE(pack->write_file("libraries/new.jar", "fresh"));
  EXPECT_EQ(test::read_text(l.own / "new.jar"), "fresh");
  ASSERT_TRUE(pack->write_file("config/b.cfg", "fresh"));
  EXPECT_EQ(test::read_text(l.shared / "config" / "b.cfg"), "fresh");
  EXPECT_TRUE(prune_build_files(l.root, "techno", {"libraries/x.jar"}));
  EXPECT_FALSE(fs::exists(l.own / "x.jar"));
}

// Where only its owner (root) writes, a link another user owns could only have been
// made by that owner: it is followed whoever owns it, as every link of the player's
// folders always was. A folder of another user's there is theirs to rename anything in,
// so it is refused and the file check names it; once it is gone the rest is walked.
TEST(PlantedLinks, AnotherUsersLinkWhereOnlyTheOwnerWritesIsFollowed) {
  const auto other = test::other_user();
  if (!other) GTEST_SKIP() << "needs root to make entries of another user";
  test::TempDir tmp;
  const Layout l = make_layout(tmp.path(), 0755, *other);
  auto refused = fingerprint_pack_dir(l.root, "techno");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(shown(l.shared / "evil") + " belongs to the user nobody"), std::string::npos)
      << refused.error();

  fs::remove_all(l.shared / "evil");
  fs::remove(l.pack / "saves");
  auto map = fingerprint_pack_dir(l.root, "techno");
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(keys_of(*map),
            (std::vector<std::string>{"client.jar", "config/a.cfg", "libraries/x.jar", "mods/deep.txt"}));
  EXPECT_TRUE(prune_build_files(l.root, "techno", {"mods/deep.txt"}));
  EXPECT_FALSE(fs::exists(l.victim / "sub" / "deep.txt"));
}

using Scene = test::PackScene;

// Play's commands through the dispatcher, against a fake API that serves the manifest and
// the files a download asks for.
class OtherUsersFolders : public ::testing::Test {
 protected:
  static constexpr const char* kFilesPath = "/api/client/catalog/packs/techno/files";

  void SetUp() override {
    core::cancel_requested.store(false);
    test::serve_mirror_list(api, {});
    api.set("GET", "/download/new.jar", file_reply("payload"));
    core::CoreOptions options;
    options.machine_id = [] { return std::string(64, 'a'); };
    harness = std::make_unique<test::CommandHarness>(core::make_core_handle(core::build_app_core(api.base_url(), options)));
  }

  static test::Reply file_reply(std::string body) {
    return test::Reply{.status = 200, .body = std::move(body), .content_type = "application/octet-stream"};
  }
  ipc::CommandResult call(const Scene& at, std::string_view name, json args) {
    args["installRoot"] = at.install.string();
    args["packFolder"] = "techno";
    auto out = harness->call(name, args);
    if (!out.reply) return std::unexpected(std::string("no answer"));
    return *out.reply;
  }
  ipc::CommandResult fingerprint(const Scene& at) { return call(at, "build_fingerprint", {{"checkedPaths", json::array()}}); }
  ipc::CommandResult prune(const Scene& at, const json& files) { return call(at, "build_prune", {{"files", files}}); }
  ipc::CommandResult fetch(const Scene& at, const json& items) {
    return call(at, "build_fetch", {{"packId", "techno"}, {"files", items}, {"token", ""}});
  }
  ipc::CommandResult extras_apply(const Scene& at, const std::vector<std::string>& restore) {
    return call(at, "extras_apply", {{"disable", json::array()}, {"restore", restore}});
  }

  test::FakeApi api;
  test::CommandEnv env{api.base_url()};
  std::unique_ptr<test::CommandHarness> harness;
};

// The shapes another user could make, one row per way round the rule.
struct Hostile {
  const char* name;
  std::function<void(const Scene&, uid_t other, gid_t group)> prepare;
  std::function<fs::path(const Scene&)> named;  // what the refusals name
  const char* says;                             // and a part of what they say
  bool refused_at_once;                         // the fingerprint and the prune fail
  std::vector<std::string> prune;
  std::vector<std::string> fetch;
  std::function<fs::path(const Scene&)> kept;  // the player's files, to stay whole
  std::vector<std::string> restore{};           // optional files to switch back on: refused
  bool unlistable = false;                      // Play as a player who cannot list what the mode forbids
};

fs::path way_of(const Scene& s) { return s.way; }
fs::path install_of(const Scene& s) { return s.install; }
fs::path pack_of(const Scene& s) { return s.pack; }
fs::path shared_of(const Scene& s) { return s.shared; }
fs::path victim_of(const Scene& s) { return s.victim; }
fs::path libraries_of(const Scene& s) { return s.pack / "libraries"; }

// Another user's folder "libraries" holding a file of theirs, in the pack folder.
void their_libraries(const Scene& s, uid_t other) {
  test::write_text(s.pack / "libraries" / "theirs.jar", "theirs");
  give_to(s.pack / "libraries" / "theirs.jar", other);
  give_to(s.pack / "libraries", other);
}

// The other user renames the player's install root away in a folder they own and puts
// their own in its place: its libraries lead to the player's private folder, a lock is
// ready, and a jar of theirs waits in mods.
void their_install_root(const Scene& s, uid_t other, gid_t group, mode_t way_mode) {
  fs::rename(s.install, s.way / "install.old");
  test::write_text(s.pack / "mods" / "evil.jar", "evil");
  test::write_text(s.pack / ".vq-sync.lock", "");
  fs::create_directory_symlink(s.victim, s.pack / "libraries");
  for (const auto& p : {s.pack / "mods" / "evil.jar", s.pack / "mods", s.pack / ".vq-sync.lock",
                        s.pack / "libraries", s.pack, s.install})
    give_to(p, other);
  ASSERT_TRUE(test::give_to(s.way, other, group));
  set_mode(s.way, way_mode);
}

void acl(const fs::path& p, std::vector<test::AclGrant> grants, unsigned mask = 7) {
  ASSERT_TRUE(test::set_access_acl(p, std::move(grants), mask)) << p;
}

// The pack's `sub` made a 1777 folder holding another user's file and folder.
void shared_sub(const Scene& s, uid_t other, const char* sub) {
  test::write_text(s.pack / sub / "mine.jar", "mine");
  test::write_text(s.pack / sub / "theirs" / "evil.jar", "evil");
  give_to(s.pack / sub / "theirs" / "evil.jar", other);
  give_to(s.pack / sub / "theirs", other);
  set_mode(s.pack / sub, 01777);
}

constexpr const char* kGameReads = ") and the game reads it by path, so nothing in it is used";

const Hostile kHostile[] = {
    {"1. the player's link renamed, by anyone, onto the name the pack's link points at (0777)",
     [](const Scene& s, uid_t, gid_t) {
       fs::create_directories(s.shared);
       set_mode(s.shared, 0777);
       fs::create_directory_symlink(s.victim, s.shared / "cache");  // the player's own link
       fs::create_directory_symlink(s.shared / "cache", s.pack / "libraries");
     },
     shared_of, "mode 0777), so nothing in it is used; take their write access away (chmod o-w ", true,
     {"libraries/doc.txt", "libraries/sub/deep.txt"}, {"libraries/new.jar"}, victim_of},
    {"1. the player's folder renamed onto the linked name, in a folder a shared group may write (2775)",
     [](const Scene& s, uid_t, gid_t group) {
       test::write_text(s.shared / "cache" / "doc.txt", "letter");
       set_mode(s.shared, 02775, group);
       fs::create_directory_symlink(s.shared / "cache", s.pack / "libraries");
     },
     shared_of, "mode 2775), so nothing in it is used; take the group's write access away (chmod g-w ", true,
     {"libraries/doc.txt"}, {"libraries/new.jar"}, [](const Scene& s) { return s.shared / "cache"; }},
    {"1. the player's saves renamed to the lock's name, in a pack folder a shared group may write (0775)",
     [](const Scene& s, uid_t, gid_t group) {
       test::write_text(s.pack / ".vq-sync.lock" / "world1" / "level.dat", "world");
       set_mode(s.pack, 0775, group);
     },
     pack_of, "mode 0775", true, {"client.jar"}, {"mods/new.jar"},
     [](const Scene& s) { return s.pack / ".vq-sync.lock"; }},
    {"2. another user's link as the pack folder, in a sticky install root (1777)",
     [](const Scene& s, uid_t other, gid_t) {
       fs::remove_all(s.pack);
       set_mode(s.install, 01777);
       fs::create_directory_symlink(s.victim, s.pack);
       give_to(s.pack, other);
     },
     pack_of, "was made by another user", true, {"doc.txt", "sub/deep.txt"}, {"new.jar"}, victim_of},
    {"2. another user's link as \"modes\", in a sticky install root (1777)",
     [](const Scene& s, uid_t other, gid_t) {
       fs::remove_all(s.pack);
       set_mode(s.install, 01777);
       test::write_text(s.victim / "techno" / "saves" / "level.dat", "world");
       fs::create_directory_symlink(s.victim, s.install / "modes");
       give_to(s.install / "modes", other);
     },
     [](const Scene& s) { return s.install / "modes"; }, "was made by another user", false, {"saves/level.dat"}, {},
     victim_of},
    {"3. another user's own folder libraries, in a pack folder a shared group may write (0775)",
     [](const Scene& s, uid_t other, gid_t group) {
       their_libraries(s, other);
       set_mode(s.pack, 0775, group);
     },
     pack_of, "mode 0775", true, {"libraries/theirs.jar"}, {"libraries/new.jar"}, libraries_of},
    // The game reads its folders by path: a sticky bit there does not keep another
    // user's entries out of it.
    {"3. another user's own folder libraries, in a sticky pack folder (1777)",
     [](const Scene& s, uid_t other, gid_t) {
       their_libraries(s, other);
       set_mode(s.pack, 01777);
     },
     pack_of, kGameReads, true, {"libraries/theirs.jar"}, {"libraries/new.jar"}, libraries_of},
    {"the pack's link to a sticky shared folder (1777)",
     [](const Scene& s, uid_t other, gid_t) {
       test::write_text(s.shared / "theirs.jar", "theirs");
       give_to(s.shared / "theirs.jar", other);
       set_mode(s.shared, 01777);
       fs::create_directory_symlink(s.shared, s.pack / "libraries");
     },
     shared_of, kGameReads, true, {"libraries/theirs.jar"}, {"libraries/new.jar"}, shared_of},
    {"a 1777 libraries holding another user's entries",
     [](const Scene& s, uid_t other, gid_t) { shared_sub(s, other, "libraries"); },
     [](const Scene& s) { return s.pack / "libraries"; }, kGameReads, true, {"libraries/mine.jar"},
     {"libraries/new.jar"},
     [](const Scene& s) { return s.pack / "libraries"; }},
    {"a 1777 natives holding another user's entries",
     [](const Scene& s, uid_t other, gid_t) { shared_sub(s, other, "natives"); },
     [](const Scene& s) { return s.pack / "natives"; }, kGameReads, true, {"natives/mine.jar"}, {"natives/new.jar"},
     [](const Scene& s) { return s.pack / "natives"; }},
    {"a 1777 logs holding another user's entries",
     [](const Scene& s, uid_t other, gid_t) { shared_sub(s, other, "logs"); },
     [](const Scene& s) { return s.pack / "logs"; }, kGameReads, true, {"logs/mine.jar"}, {"logs/new.jar"},
     [](const Scene& s) { return s.pack / "logs"; }},
    {"a 1777 mods holding another user's entries",
     [](const Scene& s, uid_t other, gid_t) { shared_sub(s, other, "mods"); },
     [](const Scene& s) { return s.pack / "mods"; }, kGameReads, true, {"mods/mine.jar"}, {"mods/new.jar"},
     [](const Scene& s) { return s.pack / "mods"; }},
    // Files are the game's too: another user's, or one others may write, is refused as a
    // folder is, never hashed as the pack's nor taken for one already downloaded.
    {"another user's optional mod with the right bytes, in the player's 0755 mods",
     [](const Scene& s, uid_t other, gid_t) {
       test::write_text(s.pack / "mods" / "opt.jar", "payload");
       give_to(s.pack / "mods" / "opt.jar", other);
     },
     [](const Scene& s) { return s.pack / "mods" / "opt.jar"; },
     " belongs to the user nobody (mode 0644), who may change it at any time and the game reads it by path, so it "
     "is not used; remove it (rm ",
     true, {"mods/opt.jar"}, {}, [](const Scene& s) { return s.pack / "mods"; }},
    {"another user's switched-off optional mod, switched back on",
     [](const Scene& s, uid_t other, gid_t) {
       test::write_text(s.pack / ".optional_off" / "mods" / "opt.jar", "payload");
       give_to(s.pack / ".optional_off" / "mods" / "opt.jar", other);
     },
     [](const Scene& s) { return s.pack / ".optional_off" / "mods" / "opt.jar"; },
     " belongs to the user nobody (mode 0644), who may change it at any time", true,
     {".optional_off/mods/opt.jar"}, {}, pack_of, {"mods/opt.jar"}},
    {"a 0666 options.txt within reach",
     [](const Scene& s, uid_t, gid_t) {
       test::write_text(s.pack / "options.txt", "fov:90");
       set_mode(s.pack / "options.txt", 0666);
     },
     [](const Scene& s) { return s.pack / "options.txt"; },
     " (owner root, mode 0666) and the game reads it by path, so it is not used; take their write access away "
     "(chmod o-w ",
     true, {"options.txt"}, {}, pack_of},
    // Anyone may write into it, though the player cannot list it: judged all the same.
    {"a 0333 saves the player cannot list",
     [](const Scene& s, uid_t, gid_t) {
       test::write_text(s.pack / "saves" / "world" / "level.dat", "world");
       set_mode(s.pack / "saves", 0333);
     },
     [](const Scene& s) { return s.pack / "saves"; },
     " (owner root, mode 0333) and the game reads it by path, so nothing in it is used; take their write access "
     "away (chmod o-w ",
     true, {"saves/world/level.dat"}, {"saves/new.jar"}, pack_of, {}, true},
    // The older layout's pack, where anyone may rename it away: neither carried over nor
    // left behind for a fresh download without a word.
    {"the pack of the older layout in a 0777 \"modes\"",
     [](const Scene& s, uid_t, gid_t) {
       fs::remove_all(s.pack);
       test::write_text(s.install / "modes" / "techno" / "saves" / "level.dat", "world");
       set_mode(s.install / "modes", 0777);
     },
     [](const Scene& s) { return s.install / "modes"; },
     "mode 0777), so nothing in it is used; take their write access away (chmod o-w", true, {"saves/level.dat"},
     {"mods/new.jar"}, [](const Scene& s) { return s.install / "modes"; }},
    // A folder's owner may rename anything in it, sticky bit or not.
    {"another user renames the install root away in their sticky folder (1777) and plants their own",
     [](const Scene& s, uid_t other, gid_t group) { their_install_root(s, other, group, 01777); }, way_of,
     "belongs to the user nobody (mode 1777), who may rename anything in it", true,
     {"libraries/keys/id_ed25519", "libraries/thesis.odt"}, {"libraries/new.jar"}, victim_of},
    {"the same in their 3775 folder",
     [](const Scene& s, uid_t other, gid_t group) { their_install_root(s, other, group, 03775); }, way_of,
     "belongs to the user nobody (mode 3775), who may rename anything in it", true,
     {"libraries/keys/id_ed25519", "libraries/thesis.odt"}, {"libraries/new.jar"}, victim_of},
    {"a plain folder of another user's on the way (0755)",
     [](const Scene& s, uid_t other, gid_t) { give_to(s.way, other); }, way_of,
     "belongs to the user nobody (mode 0755)", true, {"client.jar"}, {"mods/new.jar"}, pack_of},
    // Write granted by an access ACL.
    {"another user may write the pack through its ACL",
     [](const Scene& s, uid_t other, gid_t) { acl(s.pack, {{false, other, 7}}); }, pack_of,
     "ACL entry user:nobody:rwx) and the game reads it by path", true, {"client.jar"}, {"mods/new.jar"}, pack_of},
    {"a group another user is in may write the install root through its ACL",
     [](const Scene& s, uid_t, gid_t group) { acl(s.install, {{true, group, 7}}); }, install_of,
     "through its ACL (owner root, mode 0775, ACL entry group:", true, {"client.jar"}, {"mods/new.jar"}, pack_of},
    // Within others' reach, and only then, a folder's own mode counts.
    {"a 0777 pack within reach through the world's x",
     [](const Scene& s, uid_t, gid_t) { set_mode(s.pack, 0777); }, pack_of, "mode 0777) and the game reads it", true,
     {"client.jar"}, {"mods/new.jar"}, pack_of},
    {"a 0777 pack within reach through a group another user is in",
     [](const Scene& s, uid_t, gid_t group) {
       set_mode(s.install, 0750, group);
       set_mode(s.pack, 0777);
     },
     pack_of, "mode 0777) and the game reads it", true, {"client.jar"}, {"mods/new.jar"}, pack_of},
    {"a 0777 pack within reach through an ACL x for another user",
     [](const Scene& s, uid_t other, gid_t) {
       set_mode(s.install, 0700);
       acl(s.install, {{false, other, 1}}, 1);
       set_mode(s.pack, 0777);
     },
     pack_of, "mode 0777) and the game reads it", true, {"client.jar"}, {"mods/new.jar"}, pack_of},
};

// Every file named new.jar below `dir`, links not followed: where a download landed.
std::vector<fs::path> downloads_below(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename() == "new.jar") out.push_back(e.path());
  return out;
}

TEST_F(OtherUsersFolders, NothingAnotherUserCouldPutInPlaceIsUsed) {
  const auto other = test::other_user();
  const auto group = test::shared_group();
  if (!other || !group) GTEST_SKIP() << "needs root and the user nobody to make entries of another user";
  for (const Hostile& row : kHostile) {
    SCOPED_TRACE(row.name);
    const Scene at;
    row.prepare(at, *other, *group);
    const fs::path kept = row.kept(at);
    // The sync's lock file, which a prune or a download takes, is none of the player's.
    const auto files_kept = [&] {
      auto files = test::snapshot_tree(kept);
      files.erase(sync::kSyncLockName);
      return files;
    };
    const auto before = files_kept();
    const auto theirs = digests_below(kept);
    const std::string named = shown(row.named(at));
    const auto names_the_folder = [&](const std::string& error) {
      EXPECT_NE(error.find(named), std::string::npos) << error;
      EXPECT_NE(error.find(row.says), std::string::npos) << error;
    };

    // Play's steps, each answered; checked once they are all done.
    std::optional<ipc::CommandResult> known, pruned, fetched, applied;
    const auto play = [&] {
      if (row.unlistable) {
        EXPECT_EQ(::open(row.named(at).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), -1) << "listed";
        EXPECT_EQ(errno, EACCES);
      }
      known = fingerprint(at);
      pruned = prune(at, row.prune);
      if (!row.fetch.empty()) {
        json items = json::array();
        for (const auto& p : row.fetch)
          items.push_back({{"path", p}, {"sha256", sha256_hex("payload")}, {"url", "/download/new.jar"}});
        fetched = fetch(at, items);
      }
      if (!row.restore.empty()) applied = extras_apply(at, row.restore);
    };
    if (row.unlistable) {
      without_dac(play);
    } else {
      play();
    }
    ASSERT_TRUE(known && pruned);
    if (*known) {
      EXPECT_FALSE(row.refused_at_once) << "fingerprint answered";
      for (const auto& [key, digest] : (*known)->items()) EXPECT_FALSE(theirs.contains(digest)) << key;
    } else {
      EXPECT_TRUE(row.refused_at_once) << known->error();
      names_the_folder(known->error());
    }
    EXPECT_EQ(pruned->has_value(), !row.refused_at_once) << (*pruned ? "prune answered" : pruned->error());
    if (!*pruned) names_the_folder(pruned->error());
    for (const auto* step : {&fetched, &applied}) {
      if (!*step) continue;
      EXPECT_FALSE(**step) << "answered";
      if (!**step) {
        EXPECT_NE((*step)->error().find("refused: "), std::string::npos) << (*step)->error();
        // The refusal as itself, not a failed download of the sources' making.
        EXPECT_FALSE((*step)->error().starts_with("Не удалось скачать")) << (*step)->error();
        names_the_folder((*step)->error());
      }
    }
    EXPECT_EQ(files_kept(), before);
    EXPECT_EQ(downloads_below(at.tmp.path()), std::vector<fs::path>{});
  }
}

// The Java runtime's folder shares the assets folder: a backup the player keeps there,
// renamed to a runtime's name by another user, is never wiped; another user's runtime
// is never run, and a sticky assets folder (which Java reads by path) is refused whole.
TEST_F(OtherUsersFolders, RuntimeFolderAnotherUserCouldPutInPlaceIsNeitherWipedNorRun) {
  const auto other = test::other_user();
  const auto group = test::shared_group();
  if (!other || !group) GTEST_SKIP() << "needs root and the user nobody to make entries of another user";
  const Scene at;
  const fs::path assets = at.install / "assets";
  const fs::path runtime = game::runtime_folder(assets, game::java_major_for_game("1.20.1"));
  game::JavaConfig cfg;
  cfg.endpoints = {api.base_url(), api.base_url(), {}};
  cfg.old_root = at.tmp.path() / "old-runtime";
  struct Row {
    const char* name;
    mode_t assets_mode;
    bool theirs;  // the folder at the runtime's name is another user's, with a java of theirs
    std::string named;
  };
  fs::create_directories(assets);
  const Row rows[] = {{"the player's backup renamed to the runtime's name (0775, shared group)", 0775, false,
                       fmt::format("{} (owner root, mode 0775)", shown(assets))},
                      {"another user's runtime, in a sticky assets folder (1777)", 01777, true,
                       fmt::format("other users may write to {} (owner root, mode 1777) and the game reads it by path",
                                   shown(assets))}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(assets);
    test::write_text(runtime / "backup" / "notes.txt", "the player's notes");
    if (row.theirs) {
      test::write_text(runtime / "bin" / "java", "#!/bin/sh\n");
      ASSERT_EQ(::chmod((runtime / "bin" / "java").c_str(), 0755), 0);
      test::write_text(runtime / game::kRuntimeMarker, "x");
      for (const auto& p : {runtime / "bin" / "java", runtime / "bin", runtime / game::kRuntimeMarker,
                            runtime / "backup" / "notes.txt", runtime / "backup", runtime})
        give_to(p, *other);
    }
    set_mode(assets, row.assets_mode, row.theirs ? std::nullopt : std::optional(*group));
    const auto before = test::snapshot_tree(runtime);
    test::StageLog log;
    const auto java = game::ensure_java_runtime_with(cfg, log, "1.20.1", assets, {});
    ASSERT_FALSE(java) << java->string();
    EXPECT_NE(java.error().text.find(row.named), std::string::npos) << java.error().text;
    EXPECT_EQ(test::snapshot_tree(runtime), before);
  }
}

// The player's own links and folders, in a private tree, through a sticky shared folder,
// in a tree writable by the player's own group or by the player through an ACL, below a
// sticky root-owned folder, and 0777 where no one else can reach: Play's steps all end
// ok, twice.
TEST_F(OtherUsersFolders, PlayersOwnFoldersWorkAsBefore) {
  const std::string lib = "lib v2", cfg = "cfg";
  api.set_json("GET", kFilesPath, 200, json{
      {"entries", {
          {{"path", "client.jar"}, {"sha256", sha256_hex("jar")}},
          {{"path", "libraries/l.jar"}, {"sha256", sha256_hex(lib)}, {"url", "/download/l.jar"}},
          {{"path", "libraries/new.jar"}, {"sha256", sha256_hex("payload")}, {"url", "/download/new.jar"}},
          {{"path", "config/a.cfg"}, {"sha256", sha256_hex(cfg)}},
      }},
      {"checked_paths", {"libraries"}}});
  api.set("GET", "/download/l.jar", file_reply(lib));

  struct Control {
    const char* name;
    // Links the pack's "libraries" to `own`; false when the row cannot be made here.
    std::function<bool(const Scene&, const fs::path& own)> prepare;
    std::function<void(const Scene&)> between_plays{};  // before the second Play
  };
  const Control controls[] = {
      {"a private tree (0755)",
       [](const Scene& s, const fs::path& own) {
         fs::create_directory_symlink(own, s.pack / "libraries");
         return true;
       }},
      {"the player's link and folder in a sticky shared folder (1777)",
       [](const Scene& s, const fs::path& own) {
         fs::create_directories(s.shared / "config");
         set_mode(s.shared, 01777);
         fs::create_directory_symlink(own, s.shared / "mine");
         fs::create_directory_symlink(s.shared / "mine", s.pack / "libraries");
         fs::create_directory_symlink(s.shared / "config", s.pack / "config");
         return true;
       }},
      {"a tree writable by the player's own group (0775)",
       [](const Scene& s, const fs::path& own) {
         const auto mine = test::private_group();
         if (!mine) return false;
         fs::create_directory_symlink(own, s.pack / "libraries");
         fs::create_directories(s.pack / "config");
         for (const auto& dir : {s.install, s.pack, s.pack / "config", own}) set_mode(dir, 0775, *mine);
         return true;
       }},
      {"a sticky root-owned folder like /tmp on the way (1777)",
       [](const Scene& s, const fs::path& own) {
         set_mode(s.way, 01777);
         fs::create_directory_symlink(own, s.pack / "libraries");
         return true;
       }},
      {"an NTFS-like drive: 0777 everywhere under the player's own 0700 folder",
       [](const Scene& s, const fs::path& own) {
         fs::create_directory_symlink(own, s.pack / "libraries");
         fs::create_directories(s.pack / "config");
         for (const auto& dir : {s.way, s.install, s.pack, s.pack / "config", own}) set_mode(dir, 0777);
         set_mode(s.tmp.path(), 0700);
         return true;
       }},
      {"an ACL granting only the player",
       [](const Scene& s, const fs::path& own) {
         fs::create_directory_symlink(own, s.pack / "libraries");
         for (const auto& dir : {s.install, s.pack, own}) acl(dir, {{false, ::geteuid(), 7}});
         return true;
       }},
      {"files anyone may write (0666) where no one else can reach (0700 above)",
       [](const Scene& s, const fs::path& own) {
         fs::create_directory_symlink(own, s.pack / "libraries");
         test::write_text(s.pack / "config" / "a.cfg", "");
         for (const auto& file : {s.pack / "client.jar", s.pack / "config" / "a.cfg", own / "l.jar", own / "stale.jar"})
           set_mode(file, 0666);
         set_mode(s.tmp.path(), 0700);
         return true;
       }},
      // Another user may write saves through an ACL entry its default ACL hands on to
      // saves/world: Play is refused, and the command it offers, run as given, clears
      // the entry here and below, so this Play and the next world the game makes pass.
      {"saves with a default ACL entry for another user, inherited by saves/world",
       [this](const Scene& s, const fs::path& own) {
         if (!test::other_user()) return false;
         fs::create_directory_symlink(own, s.pack / "libraries");
         const fs::path saves = s.pack / "saves";
         fs::create_directories(saves);
         EXPECT_EQ(std::system(("setfacl -m u:nobody:rwx,d:u:nobody:rwx " + saves.string()).c_str()), 0);
         fs::create_directory(saves / "world");
         const auto refused = fingerprint(s);
         if (refused) {
           ADD_FAILURE() << "fingerprint answered";
           return true;
         }
         const std::string f = shown(saves);
         EXPECT_EQ(refused.error(),
                   "refused: the user nobody may write to " + f + " through its ACL (owner root, mode 0775, ACL entry "
                   "user:nobody:rwx, also in its default ACL) and the game reads it by path, so nothing in it is "
                   "used; take that entry away here and below (setfacl -n -R -x u:nobody,d:u:nobody " + f +
                   "); setfacl is in the package acl");
         // The offered command as the player pastes it, into an interactive bash.
         const std::string command = test::command_between(refused.error(), "here and below (", "); setfacl is in");
         if (command.empty()) return true;
         const auto pasted = test::paste_command(command, 0, s.tmp.path());
         EXPECT_EQ(pasted.status, 0) << pasted.transcript;
         return true;
       },
       [](const Scene& s) { fs::create_directory(s.pack / "saves" / "world2"); }},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    const Scene at;
    const fs::path own = at.tmp.path() / "own";
    test::write_text(own / "l.jar", "lib v1");
    test::write_text(own / "stale.jar", "stale");
    if (!c.prepare(at, own)) {
      std::cout << "[ SKIPPED  ] " << c.name << ": cannot be made here\n";
      continue;
    }
    test::write_text(at.pack / "config" / "a.cfg", "the player's edit");  // presence is enough
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      if (round == 1 && c.between_plays) c.between_plays(at);
      const auto known = fingerprint(at);
      ASSERT_TRUE(known) << known.error();
      auto diff = call(at, "build_diff", {{"packId", "techno"}, {"knownHashes", *known}, {"checkedPaths", json::array()},
                                          {"enabledOptional", json::array()}, {"token", ""}, {"forceUpdate", json::array()}});
      ASSERT_TRUE(diff) << diff.error();
      const json plan = *diff;
      if (round == 1) {
        EXPECT_EQ(plan, json::parse(R"({"delete":[],"disable":[],"download":[],"restore":[]})"));
        break;
      }
      EXPECT_EQ(plan.at("delete"), json{"libraries/stale.jar"});
      const auto pruned = prune(at, plan.at("delete"));
      EXPECT_TRUE(pruned) << pruned.error();
      const auto fetched = fetch(at, plan.at("download"));
      EXPECT_TRUE(fetched) << fetched.error();
    }
    EXPECT_TRUE(fs::is_symlink(at.pack / "libraries"));
    EXPECT_EQ(test::read_text(own / "l.jar"), lib);
    EXPECT_EQ(test::read_text(own / "new.jar"), "payload");
    EXPECT_FALSE(fs::exists(own / "stale.jar"));
    EXPECT_EQ(test::read_text(at.pack / "config" / "a.cfg"), "the player's edit");
  }
}

// Another user's file in the player's own pack: the refusal offers what fits the file
// and says what comes back after it. The command, pasted into an interactive bash (as the
// player where a player who is not root can), fixes it without a question: the next check
// passes, the sync brings back what the pack lists, and a folder the game makes next
// passes too.
TEST_F(OtherUsersFolders, EachOfferedFixHoldsForTheNextPlay) {
  const auto other = test::other_user();
  const auto player = test::nameless_user();
  if (!other || !player) GTEST_SKIP() << "needs root and the user nobody to make entries of another user";
  const std::string lib = "lib v1";
  api.set_json("GET", kFilesPath, 200, json{
      {"entries", {
          {{"path", "client.jar"}, {"sha256", sha256_hex("jar")}},
          {{"path", "libraries/l.jar"}, {"sha256", sha256_hex(lib)}, {"url", "/download/l.jar"}},
          {{"path", "mods/opt.jar"}, {"sha256", sha256_hex("payload")}, {"url", "/download/new.jar"}, {"extra", true}},
      }},
      {"checked_paths", {"libraries"}}});
  api.set("GET", "/download/l.jar", file_reply(lib));

  // As the player: a step of Play's in a child of its own, or here as root.
  const auto run = [&](bool as_player, const std::function<std::string()>& work) {
    return as_player ? test::text_as_user(*player, work) : work();
  };
  const auto checked = [](const Scene& s) {
    return [&s] {
      auto map = fingerprint_pack_dir(s.install, "techno");
      return map ? std::string() : map.error();
    };
  };
  const auto switched = [](const Scene& s) {
    return [&s] {
      auto done = switch_optional_files(s.install, "techno", {"mods/opt.jar"}, {});
      return done ? std::string() : done.error();
    };
  };
  const auto file_of_theirs = [](const fs::path& p, uid_t who, mode_t mode) {
    test::write_text(p, "theirs");
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    give_to(p, who);
  };
  const auto their_file = [](const fs::path& p, const char* game, const char* after, mode_t mode = 0644) {
    const std::string f = shown(p);
    return fmt::format(
        "refused: the file {0} belongs to the user nobody (mode {3:04o}), who may change it at any time{1}, so it is "
        "not used; remove it (rm -f {0}); {2}",
        f, game, after, mode);
  };
  constexpr const char* kReads = " and the game reads it by path";

  struct Row {
    const char* name;
    bool as_player;
    fs::path (*file)(const Scene&);  // another user's, in the player's pack
    std::function<std::function<std::string()>(const Scene&)> step;
    std::function<std::string(const Scene&)> refusal;
    std::function<void(const Scene&)> after{};  // once the fix ran and the step passed
    mode_t mode = 0644;                          // of the file
  };
  const Row rows[] = {
      {"another user's read-only options.txt: nothing makes it again", true,
       [](const Scene& s) { return s.pack / "options.txt"; }, checked,
       [&](const Scene& s) {
         return their_file(s.pack / "options.txt", kReads, "nothing makes it again, so what it holds is lost", 0444);
       },
       {}, 0444},
      {"another user's mod of no kind the pack fixes", true,
       [](const Scene& s) { return s.pack / "mods" / "fast.jar"; }, checked,
       [&](const Scene& s) {
         return their_file(s.pack / "mods" / "fast.jar", kReads,
                           "a file the pack lists comes back with the next file check, any other is lost");
       }},
      // Root plays: the file check that fetches it runs in this process.
      {"another user's switched-off mod, which the game does not read", false,
       [](const Scene& s) { return s.pack / ".optional_off" / "mods" / "opt.jar"; }, checked,
       [&](const Scene& s) {
         return their_file(s.pack / ".optional_off" / "mods" / "opt.jar", "",
                           "a switched-off mod comes back when it is switched on again");
       },
       // Switched on again, the next file check fetches it.
       [this](const Scene& s) {
         fs::remove(s.pack / "mods" / "opt.jar");  // only its switched-off copy was there
         const auto known = fingerprint(s);
         ASSERT_TRUE(known) << known.error();
         const auto diff =
             call(s, "build_diff", {{"packId", "techno"}, {"knownHashes", *known}, {"checkedPaths", json::array()},
                                    {"enabledOptional", {"mods/opt.jar"}}, {"token", ""},
                                    {"forceUpdate", json::array()}});
         ASSERT_TRUE(diff) << diff.error();
         EXPECT_EQ(diff->at("restore"), json::array());
         const auto& download = diff->at("download");
         EXPECT_TRUE(std::ranges::any_of(download, [](const json& item) { return item.at("path") == "mods/opt.jar"; }))
             << download.dump();
         const auto fetched = fetch(s, diff->at("download"));
         ASSERT_TRUE(fetched) << fetched.error();
         EXPECT_EQ(test::read_text(s.pack / "mods" / "opt.jar"), "payload");
       }},
      {"another user's file at the sync's lock name", true,
       [](const Scene& s) { return s.pack / kSyncLockName; }, switched,
       [](const Scene& s) {
         const std::string f = shown(s.pack / kSyncLockName);
         return fmt::format(
             "refused: the lock file {0} cannot be used (other users may change it): it is a file of the user nobody "
             "(mode 0644); remove it (rm -f {0}); the launcher makes it again",
             f);
       },
       [](const Scene& s) {
         EXPECT_TRUE(fs::is_regular_file(s.pack / ".optional_off" / "mods" / "opt.jar"));
         EXPECT_TRUE(fs::is_regular_file(s.pack / kSyncLockName));
       }},
      // Root alone plays here: the sync that brings the jar back runs in this process.
      {"another user's library jar: the next sync brings it back", false,
       [](const Scene& s) { return s.pack / "libraries" / "l.jar"; }, checked,
       [&](const Scene& s) {
         return their_file(s.pack / "libraries" / "l.jar", kReads,
                           "a file of the pack comes back with the next file check");
       },
       [this](const Scene& s) {
         const auto known = fingerprint(s);
         ASSERT_TRUE(known) << known.error();
         const auto diff = call(s, "build_diff", {{"packId", "techno"}, {"knownHashes", *known},
                                                  {"checkedPaths", json::array()}, {"enabledOptional", json::array()},
                                                  {"token", ""}, {"forceUpdate", json::array()}});
         ASSERT_TRUE(diff) << diff.error();
         const auto fetched = fetch(s, diff->at("download"));
         ASSERT_TRUE(fetched) << fetched.error();
         EXPECT_EQ(test::read_text(s.pack / "libraries" / "l.jar"), "lib v1");
       }},
  };
  for (const Row& row : rows) {
    if (row.as_player && !test::kForkedChildMayStartThreads) continue;
    SCOPED_TRACE(row.name);
    const Scene at;
    test::write_text(at.pack / "mods" / "opt.jar", "payload");
    fs::create_directories(row.file(at).parent_path());
    if (row.as_player) ASSERT_TRUE(test::give_tree_to(at.tmp.path(), *player));
    file_of_theirs(row.file(at), *other, row.mode);
    const auto step = row.step(at);

    const std::string refused = run(row.as_player, step);
    EXPECT_EQ(refused, row.refusal(at));
    // The command as the player pastes it: not theirs to write, rm alone would ask first.
    const std::string command = test::command_between(refused, "remove it (", ");");
    if (command.empty()) {
      ADD_FAILURE() << "no command in: " << refused;
      continue;
    }
    const auto pasted = test::paste_command(command, row.as_player ? *player : 0, at.tmp.path());
    EXPECT_EQ(pasted.status, 0) << pasted.transcript;
    EXPECT_FALSE(pasted.asked()) << pasted.transcript;
    EXPECT_FALSE(fs::exists(fs::symlink_status(row.file(at))));

    EXPECT_EQ(run(row.as_player, step), "");
    if (row.after) row.after(at);
    // A folder the game makes next, with the game's own modes.
    EXPECT_EQ(run(row.as_player,
                  [&at, &checked] {
                    test::write_text(at.pack / "saves" / "world2" / "level.dat", "world");
                    return checked(at)();
                  }),
              "");
  }
}

// Another user flips a file and a link of theirs (RENAME_EXCHANGE) in a sticky shared
// folder the pack's links lead through, and a folder and a link, while the fingerprint
// walks: the walk opens what it judged, so neither their file nor what their links lead
// to (the player's private key, the player's documents) enters a hash or a key.
TEST(PlantedLinks, SwapDuringTheFingerprintNeverReachesWhatALinkLeadsTo) {
  const auto other = test::other_user();
  if (!other) GTEST_SKIP() << "needs root to make entries of another user";
  test::TempDir tmp;
  const fs::path root = tmp.path() / "root", pack = root / "techno", shared = tmp.path() / "shared";
  const fs::path secret = tmp.path() / "home" / ".ssh" / "id_ed25519";
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----";
  test::write_text(secret, key);
  test::write_text(tmp.path() / "home" / "docs" / "letter.txt", "letter");
  test::write_text(pack / "client.jar", "jar");
  test::write_text(shared / "f", "theirs");
  test::write_text(shared / "d" / "g", "theirs too");
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::create_symlink(secret, shared / "l");
  fs::create_directory_symlink(tmp.path() / "home" / "docs", shared / "k");
  for (const char* n : {"f", "l", "d/g", "d", "k"}) give_to(shared / n, *other);
  fs::create_directory_symlink(shared / "k", pack / "libraries");
  fs::create_symlink(shared / "l", pack / "agent.jar");

  const int dir = ::open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  std::atomic<bool> stop{false};
  std::atomic<long> flips{0};
  std::thread racer([&] {
    while (!stop.load()) {
      ::renameat2(dir, "f", dir, "l", RENAME_EXCHANGE);
      ::renameat2(dir, "d", dir, "k", RENAME_EXCHANGE);
      flips.fetch_add(1);
    }
  });
  int leaked = 0, raced = 0;
  for (int round = 0; round < 300; ++round) {
    const long before = flips.load();
    auto map = fingerprint_pack_dir(root, "techno");
    if (flips.load() != before) ++raced;
    ASSERT_TRUE(map) << map.error();
    for (const auto& [k, digest] : *map)
      if (digest == sha256_hex(key) || digest == sha256_hex("letter") || digest == sha256_hex("theirs") ||
          k.ends_with("letter.txt"))
        ++leaked;
    // The next round begins only once the racer has moved on.
    while (flips.load() == before) std::this_thread::yield();
  }
  stop.store(true);
  racer.join();
  ::close(dir);
  EXPECT_EQ(leaked, 0);
  EXPECT_GT(raced, 0);  // the walks really met the flips
}

}  // namespace
}  // namespace vella::sync
