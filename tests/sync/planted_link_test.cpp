// Folders other local users may write, from the install root down and through every
// link the player made. In one others may write without the sticky bit, anyone may
// rename any entry, the player's own too: nothing there is used and the command names
// the folder. In a sticky one, a link or folder another user made is not followed. The
// player's own links and folders, there or anywhere, work as before.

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
#include "support/stage_log.hpp"
#include "support/temp_dir.hpp"
#include "sync/fingerprint.hpp"
#include "sync/optional_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iostream>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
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

// A cache shared on purpose (sticky, world-writable): the other user's entries are
// passed over, the player's own link in it is followed. Without the sticky bit the
// whole folder is refused (the table below).
TEST(PlantedLinks, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  const auto other = test::other_user();
  if (!other) GTEST_SKIP() << "needs root to make entries of another user";
  test::TempDir tmp;
  const Layout l = make_layout(tmp.path(), 01777, *other);
  const auto before = test::snapshot_tree(l.victim);

  auto map = fingerprint_pack_dir(l.root, "techno");
  ASSERT_TRUE(map) << map.error();
  std::vector<std::string> keys;
  for (const auto& [k, v] : *map) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"client.jar", "libraries/mine/x.jar"}));

  EXPECT_TRUE(prune_build_files(l.root, "techno", kThroughPlanted));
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
  EXPECT_TRUE(prune_build_files(l.root, "techno", {"libraries/mine/x.jar"}));
  EXPECT_FALSE(fs::exists(l.own / "x.jar"));
}

// Outside a shared folder only its owner could have made the link: it is followed
// whoever owns it, as every link of the player's folders always was.
TEST(PlantedLinks, AnotherUsersLinkWhereOnlyTheOwnerWritesIsFollowed) {
  const auto other = test::other_user();
  if (!other) GTEST_SKIP() << "needs root to make entries of another user";
  test::TempDir tmp;
  const Layout l = make_layout(tmp.path(), 0755, *other);
  auto map = fingerprint_pack_dir(l.root, "techno");
  ASSERT_TRUE(map) << map.error();
  // A folder reached by several links is listed once, under whichever came first.
  const auto listed = std::ranges::count_if(*map, [](const auto& kv) { return kv.first.ends_with("doc.txt"); });
  EXPECT_EQ(listed, 1);
  EXPECT_TRUE(prune_build_files(l.root, "techno", kThroughPlanted));
  EXPECT_FALSE(fs::exists(l.victim / "doc.txt"));
  EXPECT_FALSE(fs::exists(l.victim / "sub" / "deep.txt"));
}

// The install root with a pack folder in it, the player's documents, and a place for a
// shared folder.
struct Scene {
  Scene() {
    test::write_text(pack / "client.jar", "jar");
    test::write_text(victim / "doc.txt", "letter");
    test::write_text(victim / "sub" / "deep.txt", "diary");
  }
  test::TempDir tmp;
  const fs::path install = tmp.path() / "install";
  const fs::path pack = install / "techno";
  const fs::path victim = tmp.path() / "victim";
  const fs::path shared = tmp.path() / "shared";
};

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

  test::FakeApi api;
  test::CommandEnv env{api.base_url()};
  std::unique_ptr<test::CommandHarness> harness;
};

// The shapes another user could make, one row per way round the rule the issue found.
struct Hostile {
  const char* name;
  std::function<void(const Scene&, uid_t other, gid_t group)> prepare;
  std::function<fs::path(const Scene&)> named;  // what the refusals name
  const char* mode;                             // "0777": refused whole; "": a planted entry
  bool refused_at_once;                         // the fingerprint and the prune fail
  std::vector<std::string> prune;
  std::vector<std::string> fetch;
  std::function<fs::path(const Scene&)> kept;  // the player's files, to stay whole
};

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

const Hostile kHostile[] = {
    {"1. the player's link renamed, by anyone, onto the name the pack's link points at (0777)",
     [](const Scene& s, uid_t, gid_t) {
       fs::create_directories(s.shared);
       set_mode(s.shared, 0777);
       fs::create_directory_symlink(s.victim, s.shared / "cache");  // the player's own link
       fs::create_directory_symlink(s.shared / "cache", s.pack / "libraries");
     },
     shared_of, "0777", true, {"libraries/doc.txt", "libraries/sub/deep.txt"}, {"libraries/new.jar"}, victim_of},
    {"1. the player's folder renamed onto the linked name, in a folder a shared group may write (2775)",
     [](const Scene& s, uid_t, gid_t group) {
       test::write_text(s.shared / "cache" / "doc.txt", "letter");
       set_mode(s.shared, 02775, group);
       fs::create_directory_symlink(s.shared / "cache", s.pack / "libraries");
     },
     shared_of, "2775", true, {"libraries/doc.txt"}, {"libraries/new.jar"},
     [](const Scene& s) { return s.shared / "cache"; }},
    {"1. the player's saves renamed to the lock's name, in a pack folder a shared group may write (0775)",
     [](const Scene& s, uid_t, gid_t group) {
       test::write_text(s.pack / ".vq:sync.lock" / "world1" / "level.dat", "world");
       set_mode(s.pack, 0775, group);
     },
     pack_of, "0775", true, {"client.jar"}, {"mods/new.jar"},
     [](const Scene& s) { return s.pack / ".vq:sync.lock"; }},
    {"2. another user's link as the pack folder, in a sticky install root (1777)",
     [](const Scene& s, uid_t other, gid_t) {
       fs::remove_all(s.pack);
       set_mode(s.install, 01777);
       fs::create_directory_symlink(s.victim, s.pack);
       give_to(s.pack, other);
     },
     pack_of, "", true, {"doc.txt", "sub/deep.txt"}, {"new.jar"}, victim_of},
    {"2. another user's link as \"modes\", in a sticky install root (1777)",
     [](const Scene& s, uid_t other, gid_t) {
       fs::remove_all(s.pack);
       set_mode(s.install, 01777);
       test::write_text(s.victim / "techno" / "saves" / "level.dat", "world");
       fs::create_directory_symlink(s.victim, s.install / "modes");
       give_to(s.install / "modes", other);
     },
     [](const Scene& s) { return s.install / "modes"; }, "", false, {"saves/level.dat"}, {}, victim_of},
    {"3. another user's own folder libraries, in a pack folder a shared group may write (0775)",
     [](const Scene& s, uid_t other, gid_t group) {
       their_libraries(s, other);
       set_mode(s.pack, 0775, group);
     },
     pack_of, "0775", true, {"libraries/theirs.jar"}, {"libraries/new.jar"}, libraries_of},
    {"3. another user's own folder libraries, in a sticky pack folder (1777)",
     [](const Scene& s, uid_t other, gid_t) {
       their_libraries(s, other);
       set_mode(s.pack, 01777);
     },
     libraries_of, "", false, {"libraries/theirs.jar"}, {"libraries/new.jar"}, libraries_of},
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
    const auto before = test::snapshot_tree(kept);
    const auto theirs = digests_below(kept);
    const std::string named = shown(row.named(at));
    const auto names_the_folder = [&](const std::string& error) {
      EXPECT_NE(error.find(named), std::string::npos) << error;
      if (*row.mode != '\0') {
        EXPECT_NE(error.find(fmt::format("(mode {})", row.mode)), std::string::npos) << error;
        EXPECT_NE(error.find("chmod"), std::string::npos) << error;  // what to change
      } else {
        EXPECT_NE(error.find("was made by another user"), std::string::npos) << error;
      }
    };

    const auto known = fingerprint(at);
    if (known) {
      EXPECT_FALSE(row.refused_at_once) << "fingerprint answered";
      for (const auto& [key, digest] : known->items()) EXPECT_FALSE(theirs.contains(digest)) << key;
    } else {
      EXPECT_TRUE(row.refused_at_once) << known.error();
      names_the_folder(known.error());
    }
    const auto pruned = prune(at, row.prune);
    EXPECT_EQ(pruned.has_value(), !row.refused_at_once) << (pruned ? "prune answered" : pruned.error());
    if (!pruned) names_the_folder(pruned.error());
    if (!row.fetch.empty()) {
      json items = json::array();
      for (const auto& p : row.fetch)
        items.push_back({{"path", p}, {"sha256", sha256_hex("payload")}, {"url", "/download/new.jar"}});
      const auto fetched = fetch(at, items);
      EXPECT_FALSE(fetched) << "fetch answered";
      if (!fetched) {
        EXPECT_NE(fetched.error().find("refused: "), std::string::npos) << fetched.error();
        names_the_folder(fetched.error());
      }
    }
    EXPECT_EQ(test::snapshot_tree(kept), before);
    EXPECT_EQ(downloads_below(at.tmp.path()), std::vector<fs::path>{});
  }
}

// The Java runtime's folder shares the assets folder: a backup the player keeps there,
// renamed to a runtime's name by another user, is never wiped; another user's runtime
// is never run.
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
                       fmt::format("{} (mode 0775)", shown(assets))},
                      {"another user's runtime, in a sticky assets folder (1777)", 01777, true,
                       shown(runtime) + " was made by another user"}};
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
    EXPECT_NE(java.error().find(row.named), std::string::npos) << java.error();
    EXPECT_EQ(test::snapshot_tree(runtime), before);
  }
}

// The player's own links and folders, in a private tree, in a sticky shared folder and
// in a tree writable by the player's own group: Play's steps all end ok, twice.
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
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    const Scene at;
    const fs::path own = at.tmp.path() / "own";
    test::write_text(own / "l.jar", "lib v1");
    test::write_text(own / "stale.jar", "stale");
    if (!c.prepare(at, own)) {
      std::cout << "[ SKIPPED  ] " << c.name << ": the player has no group of their own\n";
      continue;
    }
    test::write_text(at.pack / "config" / "a.cfg", "the player's edit");  // presence is enough
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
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

// Another user flips a file and a link of theirs (RENAME_EXCHANGE) in a sticky shared
// folder the pack links to, and a folder and a link, while the fingerprint walks it: the
// walk opens what it judged, so what their links lead to (the player's private key, the
// player's documents) never enters a hash or a key.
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
  fs::create_directory_symlink(shared, pack / "libraries");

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
      if (digest == sha256_hex(key) || digest == sha256_hex("letter") || k.ends_with("letter.txt")) ++leaked;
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
