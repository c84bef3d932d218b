// A whole Play with the real Java, asset and process steps (Java's release service and
// builds, the asset metadata and objects on 127.0.0.1, a stand-in `java` in a ready
// runtime): whatever the folder rule refuses of what Java and the game would be given
// ends the start with that refusal, whole, and nothing is fetched into it; out of other
// users' reach the same shapes play.

#include "core/app_core.hpp"
#include "core/flags.hpp"
#include "game/assets/game_assets.hpp"
#include "game/game_process.hpp"
#include "game/java/java_runtime.hpp"
#include "game/java/runtime_folder.hpp"
#include "game/launch.hpp"
#include "game/launch_fixtures.hpp"
#include "platform/crypto.hpp"
#include "support/archive_fixture.hpp"
#include "support/child_text.hpp"
#include "support/command_env.hpp"
#include "support/eventually.hpp"
#include "support/fake_api.hpp"
#include "support/hostile_folder.hpp"
#include "support/pasted_command.hpp"
#include "support/recording_shell.hpp"
#include "support/refusal_sentences.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <random>

namespace vella::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// One install root, reached through "way": a pack with its client jar, the assets with a
// ready Java 17 (the stand-in), the player's own files beside them and a place for a
// shared folder.
struct Scene {
  explicit Scene(const std::string& way_name = "way") : way(tmp.path() / way_name) { make(); }
  // Again on a disk mounted over `way`.
  void make() {
    test::touch(pack / "client.jar", "jar");
    java = test::install_fake_java(jre);
    test::touch(jre / kRuntimeMarker, "installed_at: x");
    test::write_text(victim / "doc.txt", "the player's letter");
  }
  test::TempDir tmp;
  const fs::path way = tmp.path() / "way";
  const fs::path root = way / "install";
  const fs::path pack = root / "techno";
  const fs::path assets = root / "assets";
  const fs::path jre = assets / "jre-17";
  const fs::path victim = tmp.path() / "victim";
  const fs::path shared = tmp.path() / "shared";
  fs::path java;
};

class GameStartRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    core = test::launch_test_core(api.base_url());
    api.set_json("GET", "/api/client/catalog/packs", 200, json{{"status", "ok"}, {"packs", json::array()}});

    // No release and no build of Java to be had: a start that asked for one would fail
    // on it, and the servers' logs show it asked.
    java_cfg.endpoints = {releases.base_url(), builds.base_url(), {}};
    java_cfg.old_root = old_root.path() / "runtime";
    java_cfg.query_timeout = 10s;

    assets_cfg.meta_url = meta.base_url();
    assets_cfg.objects_url = store.base_url();
    assets_cfg.request_timeout = 30s;
    json objs = json::object();
    for (int i = 0; i < 2; ++i) {
      const std::string body = "object " + std::to_string(i);
      const std::string hash = crypto::sha1_hex(body);
      objects[hash] = body;
      objs["minecraft/" + std::to_string(i)] = {{"hash", hash}, {"size", body.size()}};
    }
    meta.set_json("GET", "/mc/game/version_manifest_v2.json", 200,
                  {{"versions", {{{"id", "1.20.1"}, {"url", meta.url("/v/1.20.1.json")}}}}});
    meta.set_json("GET", "/v/1.20.1.json", 200, {{"assetIndex", {{"id", "5"}, {"url", meta.url("/idx/5.json")}}}});
    meta.set_json("GET", "/idx/5.json", 200, {{"objects", objs}});
    store.set_prefix_handler("GET", "/", [this](const test::RecordedRequest& r) {
      const auto it = objects.find(r.path.substr(r.path.rfind('/') + 1));
      if (it == objects.end()) return test::Reply{.status = 404};
      return test::Reply{.status = 200, .body = it->second, .content_type = "application/octet-stream"};
    });

    services.fetch_manifest = [](core::AppCore&, const std::string&, const std::string&,
                                 std::stop_token) -> std::expected<json, std::string> { return json::object(); };
    services.ensure_java = [this](platform::AppHandle& app, const std::string& version, const fs::path& base,
                                  std::stop_token stop) {
      return ensure_java_runtime_with(java_cfg, app, version, base, stop);
    };
    services.download_assets = [this](platform::AppHandle& app, const fs::path& dir, const std::string& version,
                                      std::stop_token stop) {
      return download_game_assets_with(assets_cfg, app, dir, version, stop);
    };
    services.start_process = [](const GameProcessSpec& s) {
      return start_game_process(s, [] { return std::optional<std::uint64_t>(16384ull << 20); });
    };
  }
  void TearDown() override {
    EXPECT_FALSE(core::launch_in_progress.load());
    core::cancel_requested.store(false);
  }

  LaunchRequest request(const Scene& scene) const {
    LaunchRequest r;
    r.install_root = scene.root.string();
    r.pack_folder = scene.pack.filename().string();
    r.pack_id = "techno";
    r.nickname = "Steve";
    r.profile_uuid = "0f0e0d0c-0b0a-4908-8706-050403020100";
    return r;
  }

  std::size_t java_requests() const { return releases.requests().size() + builds.requests().size(); }

  // The builds host serves Java 17: a stand-in java, as the release service names none;
  // with `modules`, a lib/modules of those bytes too.
  void serve_runtime(const std::string& modules = {}) {
    test::TempDir scratch;
    const std::string top = "jre-17.0.14-full/";
    std::vector<test::FixtureEntry> entries{
        {test::FixtureEntry::Dir, top, "", 0755},
        {test::FixtureEntry::Dir, top + "bin/", "", 0755},
        {test::FixtureEntry::File, top + "bin/java", std::string(test::kFakeJavaScript), 0755},
        {test::FixtureEntry::Dir, top + "lib/", "", 0755},
        {test::FixtureEntry::File, top + "lib/libjli.so", "code", 0644}};
    if (!modules.empty()) entries.push_back({test::FixtureEntry::File, top + "lib/modules", modules, 0644});
    test::write_archive(scratch.path() / "jre.tar.gz", test::FixtureFormat::TarGz, entries);
    const std::string bytes = test::read_text(scratch.path() / "jre.tar.gz");
    builds.set("GET", "/jre17.tar.gz",
               test::Reply{.status = 200, .body = bytes, .content_type = "application/gzip"});
    java_cfg.pinned = [this, bytes](std::uint32_t major) {
      JavaRelease r;
      r.downloadUrl = builds.url("/jre17.tar.gz");
      r.featureVersion = major;
      r.packageType = "jre";
      r.version = "17.0.14+11";
      r.filename = "jre17.tar.gz";
      r.size = bytes.size();
      r.digest = ArchiveDigest{DigestKind::Sha256, crypto::sha256_hex(bytes)};
      return r;
    };
  }

  // One Play: its reply, and for a game that started, its end (the page's event).
  struct Played {
    std::expected<json, std::string> reply;
    std::optional<test::RecordingApp::Event> ended;
  };
  Played play(const Scene& scene) {
    test::RecordingApp& app = apps.emplace_back();
    Played out{run_game_launch(app, core, request(scene), services), std::nullopt};
    if (out.reply) {
      EXPECT_TRUE(test::eventually(
          [&] {
            const auto events = app.events();
            return !events.empty() && (events.back().name == "game:exit" || events.back().name == "game:crash");
          },
          90s));
      out.ended = app.events().back();
    }
    return out;
  }

  std::list<test::RecordingApp> apps;  // each outlives the exit watch of its game

  test::TempDir old_root;
  test::FakeApi api;
  test::CommandEnv env{api.base_url()};
  core::CoreHandle core;
  std::map<std::string, std::string> objects;  // read by the store's handler: declared before it
  test::FakeApi releases, builds, meta, store;
  JavaConfig java_cfg;
  AssetsConfig assets_cfg;
  LaunchServices services;
};

std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(test::read_text(p));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

using test::world_file_refusal;
using test::world_folder_refusal;

// A 0777 folder of the player's a link in the pack leads through, on the way to what the
// link names: fixed where it is (it is not the game's), the link kept.
std::string world_folder_behind_link(const fs::path& f) {
  return fmt::format(
      "refused: other users may write to {0} (owner root, mode 0777), so nothing in it is used; take their write "
      "access away (chmod o-w {0}) or, for a folder shared on purpose, set its sticky bit (chmod +t {0})",
      f.string());
}

// The command a text offers between `from` and `to`, pasted as root into an interactive
// bash in a terminal of its own: its exit status once it ended without a question, or why
// there was none.
std::string run_offered(const std::string& text, std::string_view from, std::string_view to) {
  const std::string fix = test::command_between(text, from, to);
  if (fix.empty()) return "no command in: " + text;
  const auto pasted = test::paste_command(fix, 0, fs::temp_directory_path());
  if (pasted.asked()) return "asked: " + pasted.transcript;
  return pasted.status ? std::to_string(*pasted.status) : "never ended: " + pasted.transcript;
}

// Another user's library in the runtime: the fix offered removes the runtime whole; run
// as offered, the next Play fetches it again and the game starts, and the one after uses
// it as it is.
TEST_F(GameStartRefusals, AnotherUsersFileInTheRuntimeIsFixedByRemovingTheRuntime) {
  const auto other = test::other_user();
  if (!other) GTEST_SKIP() << "needs root to make entries of another user";
  serve_runtime();
  Scene scene;
  const fs::path lib = scene.jre / "lib" / "libjli.so";
  test::write_text(lib, "nobody's code");
  ASSERT_TRUE(test::give_to(lib, *other));

  const auto refused = play(scene);
  ASSERT_FALSE(refused.reply.has_value());
  EXPECT_EQ(refused.reply.error(),
            fmt::format("refused: the file {0} belongs to the user nobody (mode 0644), who may change it at any time "
                        "and the game reads it by path, so it is not used; remove the Java runtime (chmod -R u+rwX {1} "
                        "2>/dev/null; rm -rf {1}); the next Play fetches it again",
                        lib.string(), scene.jre.string()));
  EXPECT_EQ(java_requests(), 0u);
  EXPECT_TRUE(fs::exists(lib));  // nothing of it emptied or fetched into

  EXPECT_EQ(run_offered(refused.reply.error(), "remove the Java runtime (", "); the next Play"), "0");
  EXPECT_FALSE(fs::exists(scene.jre));

  const auto fetched = play(scene);
  ASSERT_TRUE(fetched.reply.has_value()) << fetched.reply.error();
  EXPECT_EQ(fetched.ended->name, "game:exit");
  EXPECT_EQ(builds.count("/jre17.tar.gz"), 1u);
  EXPECT_TRUE(fs::exists(scene.jre / "jre-17.0.14-full" / "lib" / "libjli.so"));
  EXPECT_TRUE(fs::exists(scene.pack / "record" / "argv"));

  builds.clear_log();
  releases.clear_log();
  const auto again = play(scene);
  ASSERT_TRUE(again.reply.has_value()) << again.reply.error();
  EXPECT_EQ(java_requests(), 0u);
}

// An error of the Java step that no request caused names the folder and the system's
// reason, with no word of the connection; a failed request keeps it.
TEST_F(GameStartRefusals, LocalErrorsOfTheJavaStepNameTheFolder) {
  const auto player = test::nameless_user();
  if (!player) GTEST_SKIP() << "needs root to play as another user";
  struct Row {
    const char* what;
    std::function<void(const Scene&)> make;
    std::function<std::string(const Scene&)> error;
    bool as_player = false;
    std::function<void(const Scene&)> undo = {};
  };
  const std::vector<Row> rows{
      {"the assets left root's 0755 by a run under sudo, a player who is not root",
       [&](const Scene& s) {
         ASSERT_EQ(::chmod(s.tmp.path().c_str(), 0755), 0);
         ASSERT_TRUE(test::give_tree_to(s.way, *player));
         ASSERT_TRUE(test::give_tree_to(s.assets, 0));
       },
       [](const Scene& s) { return s.assets.string() + ": Permission denied (os error 13)"; }, true},
      {"the assets immutable",
       [](const Scene& s) { ASSERT_TRUE(test::set_immutable(s.assets, true)); },
       [](const Scene& s) { return s.assets.string() + ": Operation not permitted (os error 1)"; }, false,
       [](const Scene& s) { test::set_immutable(s.assets, false); }},
      {"a folder with files at the lock's name",
       [](const Scene& s) { test::write_text(s.assets / ".vq-jre-17.lock" / "kept.txt", "kept"); },
       [](const Scene& s) {
         return (s.assets / ".vq-jre-17.lock").string() +
                ": a folder with files in it stands where the lock file goes; move it away";
       }},
      {"no runtime and no server to fetch one from",
       [](const Scene& s) { fs::remove_all(s.jre); },
       [](const Scene&) {
         return std::string(
             "Не удалось установить Java: Не удалось скачать Java 17: HTTP 404 Not Found. Проверьте интернет и "
             "попробуйте ещё раз");
       }},
  };
  for (const auto& row : rows) {
    if (row.as_player && !test::kForkedChildMayStartThreads) continue;
    SCOPED_TRACE(row.what);
    Scene scene;
    row.make(scene);
    if (::testing::Test::HasFatalFailure()) return;
    std::string error;
    if (row.as_player) {
      error = test::text_as_user(*player, [&] {
        test::RecordingApp app;
        auto reply = run_game_launch(app, core, request(scene), services);
        return reply ? std::string("started") : reply.error();
      });
    } else {
      const auto played = play(scene);
      error = played.reply ? "started" : played.reply.error();
    }
    EXPECT_EQ(error, row.error(scene));
    EXPECT_FALSE(fs::exists(scene.pack / "record"));  // Java never ran
    if (row.undo) row.undo(scene);
  }
}

// An install folder Java cannot run from (a ":" in its path, or where a link to it leads;
// its disk mounted noexec) ends the start naming the folder and the cause, before any
// request is made or anything fetched, and Java never runs; the same disk mounted to run
// programs plays.
TEST_F(GameStartRefusals, AFolderJavaCannotRunFromEndsTheStartBeforeAnythingIsFetched) {
  const auto colon = [](const fs::path& f) {
    return fmt::format("the install folder {} has \":\" in its path, and Java cannot run from a folder whose path "
                       "holds \":\"; choose another install folder",
                       f.string());
  };
  const auto noexec = [](const fs::path& f, const fs::path& disk) {
    return fmt::format(
        "the install folder {} is on a disk mounted noexec at {}, so Java cannot run from it; mount that disk with "
        "exec (the option user in /etc/fstab implies noexec) or choose an install folder on another disk",
        f.string(), disk.string());
  };
  struct Row {
    const char* what;
    std::string way;
    std::function<fs::path(const Scene&)> install_root;  // as the player chose it
    std::optional<unsigned long> disk;                    // mount flags of a tmpfs over the way
    std::function<std::string(const Scene&)> error;       // none: the game starts
  };
  const auto as_made = [](const Scene& s) { return s.root; };
  const std::vector<Row> rows{
      {"a \":\" in the path", "Games: 2025", as_made, std::nullopt,
       [&](const Scene& s) { return colon(s.root); }},
      {"a link to a path with \":\"", "Games: 2025",
       [](const Scene& s) {
         fs::create_directory_symlink(s.way, s.tmp.path() / "Games");
         return s.tmp.path() / "Games" / "install";
       },
       std::nullopt, [&](const Scene& s) { return colon(fs::weakly_canonical(s.root)); }},
      {"a disk mounted noexec", "way", as_made, MS_NOSUID | MS_NODEV | MS_NOEXEC,
       [&](const Scene& s) { return noexec(s.root, fs::weakly_canonical(s.way)); }},
      {"a folder not made yet on a disk mounted noexec", "way", [](const Scene& s) { return s.way / "new" / "games"; },
       MS_NOSUID | MS_NODEV | MS_NOEXEC,
       [&](const Scene& s) { return noexec(s.way / "new" / "games", fs::weakly_canonical(s.way)); }},
      {"the same disk mounted to run programs", "way", as_made, MS_NOSUID | MS_NODEV, nullptr},
  };
  const bool disks = test::kForkedChildMayStartThreads && test::small_disk_possible();
  for (const auto& row : rows) {
    if (row.disk && !disks) continue;
    SCOPED_TRACE(row.what);
    Scene scene(row.way);
    api.clear_log();
    meta.clear_log();
    store.clear_log();
    // Its answer, whether Java ran, and whether the page was told of any step.
    const auto start = [&] {
      test::RecordingApp app;
      LaunchRequest req = request(scene);
      req.install_root = row.install_root(scene).string();
      auto reply = run_game_launch(app, core, req, services);
      if (reply) return std::string("started");
      return reply.error() + (fs::exists(scene.pack / "record") ? "\nJava ran" : "") +
             (app.events().empty() ? "" : "\nevents");
    };
    const std::string seen =
        row.disk ? test::text_from_child(
                       [&] {
                         const std::string options = "size=16m,mode=0755";
                         return ::unshare(CLONE_NEWNS) == 0 &&
                                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                                ::mount("tmpfs", scene.way.c_str(), "tmpfs", *row.disk, options.c_str()) == 0;
                       },
                       [&] {
                         scene.make();
                         return start();
                       })
                 : start();
    if (!row.error) {
      EXPECT_EQ(seen, "started");
      continue;
    }
    EXPECT_EQ(seen, row.error(scene));
    EXPECT_EQ(api.requests().size(), 0u);
    EXPECT_EQ(java_requests(), 0u);
    EXPECT_EQ(meta.requests().size() + store.requests().size(), 0u);
  }
  if (!disks) GTEST_SKIP() << "the disk rows need root and a mount namespace of a child's own";
}

// What a failed start left in the assets that could pass for ready: a temporary file, the
// assets' marker, an object whose bytes are not its hash; one name a line.
std::string half_written(const fs::path& assets) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(assets, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool object = it->path().parent_path().parent_path() == assets / "objects";
    if (platform::is_temp_name(name) || name == ".index-1.20.1" ||
        (object && crypto::sha1_hex(test::read_text(it->path())) != name))
      out += it->path().string() + "\n";
  }
  return out;
}

// A full disk under the assets (a file system of a few pages there): the Java archive's
// download, the runtime's unpack and the asset objects each end the start naming the file
// that could not be written, Java never runs, and nothing half-written is left to count
// as ready.
TEST_F(GameStartRefusals, AFullDiskEndsTheStartNamingTheFile) {
  if (!test::kForkedChildMayStartThreads) GTEST_SKIP() << "a forked child may not start threads here";
  if (!test::small_disk_possible()) GTEST_SKIP() << "needs root and a mount namespace of a child's own";
  std::mt19937 rng(5);
  const auto random_bytes = [&](std::size_t n) {
    std::string bytes(n, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    return bytes;
  };
  json big = json::object();
  for (int i = 0; i < 24; ++i) {
    const std::string body = random_bytes(16 * 1024);
    objects[crypto::sha1_hex(body)] = body;
    big["music/" + std::to_string(i)] = {{"hash", crypto::sha1_hex(body)}, {"size", body.size()}};
  }
  struct Row {
    const char* what;
    std::string modules;  // the runtime served holds lib/modules of these bytes; none: one is ready
    std::function<std::string(const Scene&)> unwritten;  // the path named, or its start
    std::string left = {};                                // what the assets hold after, for Java
  };
  const std::vector<Row> rows{
      {"the Java archive larger than the disk", random_bytes(256 * 1024),
       [](const Scene& s) { return (s.jre / "jre17.tar.gz").string() + ": "; }, ".vq-jre-17.lock\njre-17\n"},
      {"the Java runtime larger than the disk", std::string(1 << 20, '\0'),
       [](const Scene& s) { return (s.jre / "jre-17.0.14-full" / "lib" / "modules").string() + ": "; },
       ".vq-jre-17.lock\njre-17\n"},
      {"the asset objects larger than the disk", {},
       [](const Scene& s) { return (s.assets / "objects").string() + "/"; }},
  };
  meta.set_json("GET", "/idx/5.json", 200, {{"objects", big}});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (!row.modules.empty()) serve_runtime(row.modules);
    Scene scene;
    store.clear_log();
    const std::string seen = test::text_on_small_disk(scene.assets, 64 * 1024, [&] {
      if (row.modules.empty()) {
        test::install_fake_java(scene.jre);
        test::touch(scene.jre / kRuntimeMarker, "installed_at: x");
      }
      test::RecordingApp app;
      auto reply = run_game_launch(app, core, request(scene), services);
      if (reply) return std::string("started");
      return reply.error() + "\n" + half_written(scene.assets) + "\n" +
             (row.modules.empty() ? std::string() : test::tree_names(scene.assets));
    });
    EXPECT_TRUE(seen.starts_with(row.unwritten(scene))) << seen;
    EXPECT_TRUE(seen.ends_with(": No space left on device (os error 28)\n\n" + row.left)) << seen;
    // The pass stopped at the first write the disk refused: no object was asked for again
    // (each of the 24 workers may have asked for one before the stop reached it; three
    // attempts for each, as a failed download gets, would be 72).
    EXPECT_LE(store.requests().size(), big.size());
    EXPECT_FALSE(fs::exists(scene.pack / "record"));  // Java never ran
  }
}

// An error of the asset step about one of the assets' own paths ends the start naming the
// path; an object the store does not have only counts, and the game starts.
TEST_F(GameStartRefusals, AssetErrorsAboutTheAssetsEndTheStartAndNetworkOnesDoNot) {
  const std::string first = objects.begin()->first;
  struct Row {
    const char* what;
    std::function<void(const Scene&)> make;
    std::function<std::string(const Scene&)> error;  // none: the game starts
  };
  const std::vector<Row> rows{
      {"a file where the objects go", [](const Scene& s) { test::touch(s.assets / "objects", "x"); },
       [](const Scene& s) { return (s.assets / "objects").string() + ": Not a directory (os error 20)"; }},
      {"a file where an object's folder goes",
       [&](const Scene& s) { test::touch(s.assets / "objects" / first.substr(0, 2), "x"); },
       [&](const Scene& s) {
         return (s.assets / "objects" / first.substr(0, 2)).string() + ": Not a directory (os error 20)";
       }},
      {"an object the store does not have", [&](const Scene&) { objects.erase(first); }, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Scene scene;
    row.make(scene);
    store.clear_log();
    const auto played = play(scene);
    if (row.error) {
      EXPECT_EQ(played.reply, std::unexpected(row.error(scene)));
      EXPECT_FALSE(fs::exists(scene.pack / "record"));  // Java never ran
    } else {
      ASSERT_TRUE(played.reply.has_value()) << played.reply.error();
      EXPECT_EQ(played.ended->name, "game:exit");
      EXPECT_EQ(store.count("/" + first.substr(0, 2) + "/" + first), 3u);
    }
  }
}

// A ready runtime the walk cannot finish is named, never wiped and fetched again on every
// Play; removed as offered, the next Play fetches it and the game starts.
TEST_F(GameStartRefusals, ARuntimeThatCannotBeCheckedIsNamedNotFetchedAgain) {
  serve_runtime();
  Scene scene;
  fs::path deep = scene.jre / "legal";
  for (int i = 0; i < 70; ++i) deep /= "d";
  fs::create_directories(deep);
  // The 64th folder below the runtime: the one whose folders the walk does not go into.
  fs::path at = scene.jre / "legal";
  for (int i = 1; i < 64; ++i) at /= "d";
  const std::string expected = fmt::format(
      "the Java runtime {0} cannot be checked ({1}: too deep to check (more than 64 folders)); remove it (chmod -R "
      "u+rwX {0} 2>/dev/null; rm -rf {0}) and the next Play fetches it again",
      scene.jre.string(), at.string());
  for (int round = 0; round < 2; ++round) {
    const auto played = play(scene);
    ASSERT_FALSE(played.reply.has_value());
    EXPECT_EQ(played.reply.error(), expected);
    EXPECT_EQ(java_requests(), 0u);
    EXPECT_TRUE(fs::exists(deep));
    EXPECT_TRUE(fs::exists(scene.jre / kRuntimeMarker));
  }
  EXPECT_EQ(run_offered(expected, "remove it (", ") and the next Play"), "0");
  const auto fetched = play(scene);
  ASSERT_TRUE(fetched.reply.has_value()) << fetched.reply.error();
  EXPECT_EQ(fetched.ended->name, "game:exit");
  EXPECT_EQ(builds.count("/jre17.tar.gz"), 1u);
}

TEST_F(GameStartRefusals, WhatJavaAndTheGameWouldBeGivenIsJudgedWhole) {
  const auto other = test::other_user();
  if (!other) GTEST_SKIP() << "needs root to make entries of another user";
  struct Row {
    const char* what;
    std::function<void(const Scene&)> make;
    // The launch's answer; none: the game starts.
    std::function<std::string(const Scene&)> refusal;
    bool out_of_reach = false;  // "way" is 0700: no one else reaches the install root
    // For a game that starts: what to check once it has ended (its page event given).
    std::function<void(const Scene&, const test::RecordingApp::Event&)> played = {};
  };
  const auto nobodys_library = [&](const Scene& s) {
    test::write_text(s.jre / "lib" / "libjli.so", "nobody's code");
    ASSERT_TRUE(test::give_to(s.jre / "lib" / "libjli.so", *other));
  };
  const auto world_lib = [&](const Scene& s) {
    nobodys_library(s);
    ASSERT_EQ(::chmod((s.jre / "lib").c_str(), 0777), 0);
  };
  const auto acl_lib = [&](const Scene& s) {
    nobodys_library(s);
    ASSERT_TRUE(test::set_access_acl(s.jre / "lib", {{false, *other, 7}}));
  };
  const auto shared_world = [](const Scene& s) {
    fs::create_directories(s.shared);
    ASSERT_EQ(::chmod(s.shared.c_str(), 0777), 0);
  };
  const auto jar_at = [](const Scene& s) { return s.pack / "libraries" / "org" / "x" / "1" / "x-1.jar"; };
  const std::vector<Row> rows{
      {"the runtime's lib 0777 with another user's library in it",
       world_lib, [](const Scene& s) { return world_folder_refusal(s.jre / "lib"); }},
      {"the runtime's lib with an ACL entry that lets another user write",
       acl_lib,
       [](const Scene& s) {
         return fmt::format(
             "refused: the user nobody may write to {0} through its ACL (owner root, mode 0775, ACL entry "
             "user:nobody:rwx) and the game reads it by path, so nothing in it is used; take that entry away "
             "(setfacl -n -x u:nobody {0}); setfacl is in the package acl",
             (s.jre / "lib").string());
       }},
      {"the same 0777 lib out of other users' reach: plays", world_lib, nullptr, true},
      {"the same ACL entry out of other users' reach: plays", acl_lib, nullptr, true},
      {"the ready runtime's folder itself 0777",
       [](const Scene& s) { ASSERT_EQ(::chmod(s.jre.c_str(), 0777), 0); },
       [](const Scene& s) { return world_folder_refusal(s.jre); }},
      {"the assets' objects 0777",
       [](const Scene& s) {
         fs::create_directories(s.assets / "objects");
         ASSERT_EQ(::chmod((s.assets / "objects").c_str(), 0777), 0);
       },
       [](const Scene& s) { return world_folder_refusal(s.assets / "objects"); }},
      {"client.jar a link into a 0777 folder others reach",
       [&](const Scene& s) {
         shared_world(s);
         test::write_text(s.shared / "client.jar", "jar");
         fs::remove(s.pack / "client.jar");
         fs::create_symlink(s.shared / "client.jar", s.pack / "client.jar");
       },
       [](const Scene& s) { return "Launch error: " + world_folder_behind_link(s.shared); }},
      {"the skin agent a link into a 0777 folder others reach",
       [&](const Scene& s) {
         shared_world(s);
         test::write_text(s.shared / "agent.jar", "agent");
         fs::create_symlink(s.shared / "agent.jar", s.pack / "authlib-injector.jar");
       },
       [](const Scene& s) { return "Launch error: " + world_folder_behind_link(s.shared); }},
      {"a 0666 jar in libraries within reach",
       [&](const Scene& s) {
         test::write_text(jar_at(s), "jar");
         ASSERT_EQ(::chmod(jar_at(s).c_str(), 0666), 0);
       },
       [&](const Scene& s) { return "Launch error: " + world_file_refusal(jar_at(s)); }},
      {"a 0666 jar in libraries out of reach: plays, the jar on the class path",
       [&](const Scene& s) {
         test::write_text(jar_at(s), "jar");
         ASSERT_EQ(::chmod(jar_at(s).c_str(), 0666), 0);
       },
       nullptr, true,
       [&](const Scene& s, const test::RecordingApp::Event&) {
         const auto argv = read_lines(s.pack / "record" / "argv");
         const auto cp = std::find(argv.begin(), argv.end(), "-cp");
         ASSERT_NE(cp, argv.end());
         EXPECT_EQ(cp[1], (s.pack / "client.jar").string() + ":" + jar_at(s).string());
       }},
      {"another user's jar in the player's 0755 libraries",
       [&](const Scene& s) {
         test::write_text(jar_at(s), "their jar");
         ASSERT_TRUE(test::give_to(jar_at(s), *other));
       },
       [&](const Scene& s) {
         return fmt::format(
             "Launch error: refused: the file {0} belongs to the user nobody (mode 0644), who may change it at any "
             "time and the game reads it by path, so it is not used; remove it (rm -f {0}); a file of the pack comes "
             "back with the next file check",
             jar_at(s).string());
       }},
      {"a crash report that is a link to a file of the player's: never shown",
       [](const Scene& s) {
         test::touch(s.pack / "fake-mode", "exit1");
         fs::create_directories(s.pack / "crash-reports");
         fs::create_symlink(s.victim / "doc.txt", s.pack / "crash-reports" / "crash-2099-01-01_00.00.00-client.txt");
       },
       nullptr, false,
       [](const Scene& s, const test::RecordingApp::Event& ended) {
         EXPECT_EQ(ended.name, "game:crash");
         EXPECT_EQ(ended.payload, (json{{"exit_code", 1},
                                        {"crash_log", "out line from the game\nerr line from the game"},
                                        {"crash_path", (s.pack / "logs" / "latest.log").string()}}));
       }},
      {"natives a link to root's shared 1777 folder: no command on that folder",
       [](const Scene& s) {
         fs::create_directories(s.shared);
         ASSERT_EQ(::chmod(s.shared.c_str(), 01777), 0);
         fs::create_directory_symlink(s.shared, s.pack / "natives");
       },
       [](const Scene& s) {
         return fmt::format(
             "Launch error: refused: {0} is shared by all users (owner root, mode 1777) and the game reads it by "
             "path, so nothing in it is used; it is reached through the link {1}; remove the link (rm {1}) or point "
             "it at a folder of your own; what it leads to stays as it is",
             s.shared.string(), (s.pack / "natives").string());
       }},
  };
  std::list<test::RecordingApp> apps;  // each outlives the exit watch of its game
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Scene scene;
    row.make(scene);
    if (::testing::Test::HasFatalFailure()) return;
    if (row.out_of_reach) {
      ASSERT_EQ(::chmod(scene.way.c_str(), 0700), 0);
    }
    for (auto* server : {&releases, &builds, &store}) server->clear_log();
    test::RecordingApp& app = apps.emplace_back();

    const auto reply = run_game_launch(app, core, request(scene), services);
    // A game that did start is followed to its end: its exit watch uses the page's app.
    std::optional<test::RecordingApp::Event> ended;
    if (reply) {
      EXPECT_TRUE(test::eventually(
          [&] {
            const auto events = app.events();
            return !events.empty() && (events.back().name == "game:exit" || events.back().name == "game:crash");
          },
          90s));
      ended = app.events().back();
    }
    EXPECT_EQ(java_requests(), 0u);  // the ready runtime is used, never fetched again
    EXPECT_FALSE(core::launch_in_progress.load());
    if (row.refusal) {
      EXPECT_FALSE(reply.has_value());
      if (!reply) {
        EXPECT_EQ(reply.error(), row.refusal(scene));
      }
      EXPECT_FALSE(fs::exists(scene.pack / "record"));  // Java never ran
      if (!reply && !reply.error().starts_with("Launch error: ")) {
        EXPECT_EQ(store.requests().size(), 0u);  // nothing fetched past a refusal of the Java or asset step
      }
      continue;
    }
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_TRUE(fs::exists(scene.pack / "record" / "argv"));
    if (row.played) {
      row.played(scene, *ended);
    } else {
      EXPECT_EQ(ended->name, "game:exit");
    }
  }
}

}  // namespace
}  // namespace vella::game
