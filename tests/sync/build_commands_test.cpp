// The six commands through the dispatcher, as the page's Play sequence calls them,
// against a fake API on loopback and a real pack folder.

#include "core/app_core.hpp"
#include "core/flags.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "support/command_env.hpp"
#include "support/command_harness.hpp"
#include "support/fake_routes.hpp"
#include "support/peak_memory.hpp"
#include "sync_fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <set>

namespace vella::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using crypto::sha256_hex;
using nlohmann::json;
using test::read_file;
using test::write_file;

// Route the fake API serves the techno pack's manifest on. The tests set replies here and count
// the requests that reach it.
constexpr const char* kFilesPath = "/api/client/catalog/packs/techno/files";

// Each test gets a fresh fake API, environment and temporary install root, plus a harness over a
// core built against that API. Members are initialised in declaration order, so `api` exists
// before `env` reads its base URL; the harness is built later, in SetUp.
class BuildCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `cancel_requested` is process-wide, and CancelAndMoveFailure sets it. Clearing it here keeps
    // one test's cancel from failing the next test's first command.
    core::cancel_requested.store(false);
    // A mirror list with no hosts, so the manifest is asked of the API alone and request counts on
    // `kFilesPath` stay exact.
    test::serve_mirror_list(api, {});
    core::CoreOptions options;
    // A fixed 64-character machine id, the same on every run.
    options.machine_id = [] { return std::string(64, 'a'); };
    // The harness dispatches commands by name with JSON arguments to the core handle made here.
    harness = std::make_unique<test::CommandHarness>(core::make_core_handle(core::build_app_core(api.base_url(), options)));
  }
  // Cleared again so that a test that stops between setting and clearing the flag cannot leave it
  // set.
  void TearDown() override { core::cancel_requested.store(false); }

  // Runs a command that must succeed and returns its JSON value. On no answer or an error it
  // records a failure and returns null. A command that answers null, such as build_prune,
  // therefore still compares equal to nullptr after a failure, but the failure is already on
  // record.
  json ok(std::string_view name, const json& args) {
    auto out = harness->call(name, args);
    EXPECT_TRUE(out.reply.has_value());
    // The outer optional is empty when the command gave no answer at all; the inner value holds
    // either a result or an error text.
    if (!out.reply || !*out.reply) {
      ADD_FAILURE() << name << ": " << (out.reply ? out.reply->error() : "no answer");
      return nullptr;
    }
    return **out.reply;
  }
  // The mirror of `ok`: the command must fail. Returns its error text, or "" after recording a
  // failure when it answered a value or nothing.
  std::string err(std::string_view name, const json& args) {
    auto out = harness->call(name, args);
    if (!out.reply || *out.reply) {
      ADD_FAILURE() << name << " answered";
      return "";
    }
    return out.reply->error();
  }
  // Arguments shared by the file commands; the pack folder is `root()/techno`, as `pack()` below
  // builds it.
  json folder_args() const { return json{{"installRoot", root().string()}, {"packFolder", "techno"}}; }
  fs::path root() const { return tmp.path(); }
  fs::path pack() const { return tmp.path() / "techno"; }

  test::FakeApi api;
  test::CommandEnv env{api.base_url()};
  test::TempDir tmp;
  std::unique_ptr<test::CommandHarness> harness;
};

// One full Play: fingerprint, diff, prune, extras_apply, a hand-made download, then a second
// fingerprint and diff that must find nothing left to do.
TEST_F(BuildCommandsTest, PlaySequenceBringsThePackFolderUpToDate) {
  const std::string client = "client v2", lib = "lib", cfg = "cfg", opt = "optional", map = "map";
  // Three required files and two optional ones. Only client.jar carries `bytes` and `url`.
  // `checked_paths` names "mods", so unlisted executable files under mods count as pack files.
  api.set_json("GET", kFilesPath, 200, json{
      {"entries", {
          {{"path", "client.jar"}, {"sha256", sha256_hex(client)}, {"bytes", client.size()}, {"url", "/download/client.jar"}},
          {{"path", "libraries/l.jar"}, {"sha256", sha256_hex(lib)}},
          {{"path", "config/a.cfg"}, {"sha256", sha256_hex(cfg)}},
          {{"path", "mods/opt.jar"}, {"sha256", sha256_hex(opt)}, {"extra", true}, {"label", "Opt"}},
          {{"path", "mods/map.jar"}, {"sha256", sha256_hex(map)}, {"extra", true}},
      }},
      {"checked_paths", {"mods"}}});
  // What the folder holds before Play: an old client, a stray library, a player's
  // config and world, an optional mod the player has switched off since, and one
  // switched on again whose copy waits in ".optional_off".
  write_file(pack() / "client.jar", "client v1");
  // An unlisted jar under libraries is hash-checked, so the diff must delete it.
  write_file(pack() / "libraries" / "stale.jar", "old");
  // config/a.cfg is listed but not hash-checked, so the player's edit survives as long as the file
  // exists.
  write_file(pack() / "config" / "a.cfg", "edited by the player");
  write_file(pack() / "saves" / "w" / "level.dat", "world");
  write_file(pack() / "mods" / "opt.jar", opt);
  write_file(pack() / ".optional_off" / "mods" / "map.jar", map);
  // An unlisted jar in mods, which the manifest's `checked_paths` covers, so it is deleted too.
  write_file(pack() / "mods" / "foreign.jar", "x");

  const json known = ok("build_fingerprint", json{{"installRoot", root().string()}, {"packFolder", "techno"},
                                                  {"checkedPaths", json::array()}});
  ASSERT_TRUE(known.is_object());
  // Seven files were written, and each is keyed by its path relative to the pack folder with "/"
  // separators. That includes the player's save and the switched-off copy under ".optional_off".
  EXPECT_EQ(known.size(), 7u);
  EXPECT_EQ(known.at(".optional_off/mods/map.jar"), sha256_hex(map));

  // `enabledOptional` lists only map.jar, so opt.jar must be disabled and map.jar restored, its
  // digest under ".optional_off" matching the manifest.
  const json plan = ok("build_diff", json{{"packId", "techno"}, {"knownHashes", known}, {"checkedPaths", json::array()},
                                          {"enabledOptional", {"mods/map.jar"}}, {"token", "tok"},
                                          {"forceUpdate", json::array()}});
  ASSERT_TRUE(plan.is_object());
  // The delete order is not fixed, so it is sorted before comparing.
  std::vector<std::string> deleted = plan.at("delete");
  std::ranges::sort(deleted);
  EXPECT_EQ(deleted, (std::vector<std::string>{"libraries/stale.jar", "mods/foreign.jar"}));
  EXPECT_EQ(plan.at("disable"), json{"mods/opt.jar"});
  EXPECT_EQ(plan.at("restore"), json{"mods/map.jar"});
  ASSERT_EQ(plan.at("download").size(), 2u);
  // client.jar differs ("client v1") and is downloaded. The item carries `size` from the entry's
  // `bytes`, the entry's `url`, and `h` and `p` equal to `sha256` and `path`.
  EXPECT_EQ(plan.at("download")[0], (json{{"h", sha256_hex(client)}, {"p", "client.jar"}, {"path", "client.jar"},
                                          {"sha256", sha256_hex(client)}, {"size", client.size()},
                                          {"url", "/download/client.jar"}}));
  // l.jar is absent locally, so it is fetched. config/a.cfg is not, since it is present and not
  // hash-checked.
  EXPECT_EQ(plan.at("download")[1].at("path"), "libraries/l.jar");
  // A non-empty token goes out as a Bearer authorization header on the manifest request.
  EXPECT_EQ(api.requests_to(kFilesPath).at(0).header("authorization"), "Bearer tok");

  // build_prune and extras_apply answer null on success.
  EXPECT_EQ(ok("build_prune", json{{"installRoot", root().string()}, {"packFolder", "techno"}, {"files", plan.at("delete")}}),
            nullptr);
  EXPECT_EQ(ok("extras_apply", json{{"installRoot", root().string()}, {"packFolder", "techno"},
                                    {"disable", plan.at("disable")}, {"restore", plan.at("restore")}}),
            nullptr);
  // The download step, done by hand here.
  write_file(pack() / "client.jar", client);
  // Writes what the download step would have put in place.
  write_file(pack() / "libraries" / "l.jar", lib);

  // The `checkedPaths` given here does not filter the listing: the config and the save still
  // appear below.
  const json again = ok("build_fingerprint", json{{"installRoot", root().string()}, {"packFolder", "techno"},
                                                  {"checkedPaths", {"anything"}}});
  EXPECT_EQ(again.at("config/a.cfg"), sha256_hex("edited by the player"));  // presence is enough
  EXPECT_TRUE(again.contains("saves/w/level.dat"));
  // extras_apply moved opt.jar under ".optional_off", keeping its path below that folder.
  EXPECT_EQ(again.at(".optional_off/mods/opt.jar"), sha256_hex(opt));
  // map.jar is back in mods with the manifest's digest.
  EXPECT_EQ(again.at("mods/map.jar"), sha256_hex(map));
  // The second diff runs with an empty token.
  const json settled = ok("build_diff", json{{"packId", "techno"}, {"knownHashes", again},
                                             {"checkedPaths", json::array()}, {"enabledOptional", {"mods/map.jar"}},
                                             {"token", ""}, {"forceUpdate", json::array()}});
  // The plan is settled: the edited config and the save cause no work.
  EXPECT_EQ(settled, json::parse(R"({"delete":[],"disable":[],"download":[],"restore":[]})"));
  // The second manifest request, made with an empty token, carries no authorization header at all.
  EXPECT_FALSE(api.requests_to(kFilesPath).at(1).has_header("authorization"));
  // True for the settled folder; a folder holding only a.txt answers false in
  // FileCommandsNeverWaitForTheCore.
  EXPECT_EQ(ok("build_present", folder_args()), true);
}

// The player moved mods to another disk and left a link in its place: two Plays
// through the page's sequence put every file in the linked folder and leave the link.
TEST_F(BuildCommandsTest, LinkedModsFolderPlaysTwice) {
  const std::string client = "client", a = "mod a v2", opt = "optional";
  // off.jar is optional and not enabled; opt.jar is optional and enabled below.
  api.set_json("GET", kFilesPath, 200, json{
      {"entries", {
          {{"path", "client.jar"}, {"sha256", sha256_hex(client)}},
          {{"path", "mods/a.jar"}, {"sha256", sha256_hex(a)}},
          {{"path", "mods/opt.jar"}, {"sha256", sha256_hex(opt)}, {"extra", true}},
          {{"path", "mods/off.jar"}, {"sha256", sha256_hex("off")}, {"extra", true}},
      }},
      {"checked_paths", {"mods"}}});
  // The entries give no `url`. The fake serves the bodies of the three files to be fetched under
  // "/download/" plus their path, and play() fetches them.
  for (const auto& [path, body] : {std::pair{"client.jar", client}, {"mods/a.jar", a}, {"mods/opt.jar", opt}}) {
    test::Reply r{.status = 200, .body = body, .content_type = "application/octet-stream"};
    api.set("GET", std::string("/download/") + path, r);
  }
  // The real mods folder sits outside the pack folder: a.jar is outdated, stale.jar is unlisted,
  // and off.jar is a disabled optional file. notes.txt lies beside the mods folder and must stay.
  const fs::path disk = root() / "bigdisk";
  write_file(disk / "mods" / "a.jar", "mod a v1");
  write_file(disk / "mods" / "stale.jar", "stale");
  write_file(disk / "mods" / "off.jar", "off");
  write_file(disk / "notes.txt", "the player's notes");
  fs::create_directories(pack());
  // pack()/mods becomes a directory link to disk/mods.
  fs::create_directory_symlink(disk / "mods", pack() / "mods");
  // A link inside mods whose target does not exist.
  fs::create_symlink(disk / "gone.jar", disk / "mods" / "dangling.jar");

  // The same diff arguments are used for both Plays; only `knownHashes` changes.
  const json diff_args{{"packId", "techno"}, {"checkedPaths", json::array()}, {"enabledOptional", {"mods/opt.jar"}},
                       {"token", ""}, {"forceUpdate", json::array()}};
  // Follows the page: fingerprint, diff, then prune, extras_apply and build_fetch, each only when
  // its lists have work. Returns the fingerprint and the plan for the checks that follow.
  const auto play = [&] {
    json args = folder_args();
    args["checkedPaths"] = json::array();
    const json known = ok("build_fingerprint", args);
    json diff = diff_args;
    diff["knownHashes"] = known;
    const json plan = ok("build_diff", diff);
    // The page skips a step whose lists are empty.
    if (!plan.at("delete").empty()) {
      EXPECT_EQ(ok("build_prune", json{{"installRoot", root().string()}, {"packFolder", "techno"},
                                       {"files", plan.at("delete")}}),
                nullptr);
    }
    if (!plan.at("disable").empty() || !plan.at("restore").empty()) {
      EXPECT_EQ(ok("extras_apply", json{{"installRoot", root().string()}, {"packFolder", "techno"},
                                        {"disable", plan.at("disable")}, {"restore", plan.at("restore")}}),
                nullptr);
    }
    if (!plan.at("download").empty()) {
      EXPECT_EQ(ok("build_fetch", json{{"packId", "techno"}, {"files", plan.at("download")},
                                       {"installRoot", root().string()}, {"packFolder", "techno"}, {"token", ""}}),
                nullptr);
    }
    return std::pair{known, plan};
  };

  // First Play.
  const auto [known, first] = play();
  EXPECT_EQ(known.at("mods/a.jar"), sha256_hex("mod a v1"));
  // The dangling link is not fingerprinted.
  EXPECT_FALSE(known.contains("mods/dangling.jar"));
  EXPECT_EQ(first.at("delete"), json{"mods/stale.jar"});
  EXPECT_EQ(first.at("disable"), json{"mods/off.jar"});
  // Three downloads: client.jar is missing, a.jar has the old digest, and the enabled opt.jar is
  // missing.
  EXPECT_EQ(first.at("download").size(), 3u);
  // Files were written through the link; the link itself was not replaced by a folder.
  EXPECT_TRUE(fs::is_symlink(pack() / "mods"));
  EXPECT_EQ(read_file(disk / "mods" / "a.jar"), a);
  EXPECT_EQ(read_file(disk / "mods" / "opt.jar"), opt);
  EXPECT_FALSE(fs::exists(disk / "mods" / "stale.jar"));
  EXPECT_FALSE(fs::exists(disk / "mods" / "off.jar"));
  // The disabled file lands in the pack's own ".optional_off", not on the other disk.
  EXPECT_EQ(read_file(pack() / ".optional_off" / "mods" / "off.jar"), "off");
  EXPECT_EQ(read_file(pack() / "client.jar"), client);
  EXPECT_EQ(read_file(disk / "notes.txt"), "the player's notes");

  // A dangling link is passed over by the prune, not removed.
  EXPECT_EQ(ok("build_prune", json{{"installRoot", root().string()}, {"packFolder", "techno"},
                                   {"files", {"mods/dangling.jar"}}}),
            nullptr);
  EXPECT_TRUE(fs::is_symlink(disk / "mods" / "dangling.jar"));

  // Second Play, which must change nothing.
  const auto [again, second] = play();
  EXPECT_FALSE(again.contains(".vq-sync.lock"));  // the sync's own lock file is no pack file
  EXPECT_EQ(second, json::parse(R"({"delete":[],"disable":[],"download":[],"restore":[]})"));
  std::set<std::string> beside;
  // Collects every entry under the other disk as a path relative to it.
  for (const auto& e : fs::recursive_directory_iterator(disk)) beside.insert(fs::relative(e.path(), disk).string());
  // Exactly the expected entries: stale.jar and off.jar are gone, opt.jar is added, the dangling
  // link and the notes remain, and no lock or temporary file is left behind.
  EXPECT_EQ(beside, (std::set<std::string>{"mods", "mods/a.jar", "mods/opt.jar", "mods/dangling.jar", "notes.txt"}));
}

// A pack an earlier version made, its lock and a killed write's temporary file under the
// names that version gave them: the file check sees no pack file in them and fetches
// nothing; the next fetch takes the old lock over and removes it.
TEST_F(BuildCommandsTest, AnEarlierVersionsLockAndTemporaryFilesCostNoFetch) {
  // The manifest lambda sets both the manifest and the download route for mods/a.jar, so a later
  // call switches the pack to a new mod body in one step.
  const std::string client = "client", mod = "mod";
  const auto manifest = [&](const std::string& mod_body) {
    api.set_json("GET", kFilesPath, 200, json{
        {"entries", {
            {{"path", "client.jar"}, {"sha256", sha256_hex(client)}},
            {{"path", "mods/a.jar"}, {"sha256", sha256_hex(mod_body)}},
        }},
        {"checked_paths", {"mods"}}});
    api.set("GET", "/download/mods/a.jar",
            test::Reply{.status = 200, .body = mod_body, .content_type = "application/octet-stream"});
  };
  manifest(mod);
  write_file(pack() / "client.jar", client);
  write_file(pack() / "mods" / "a.jar", mod);
  // Lock and temporary file under the colon-style names, present before any command runs.
  write_file(pack() / ".vq:sync.lock", "");
  write_file(pack() / ".vq:0123456789abcdef.tmp", "half a file");

  // Fingerprint then diff with no optional files, checking that the old lock name is never listed.
  const auto plan = [&] {
    json args = folder_args();
    args["checkedPaths"] = json::array();
    const json known = ok("build_fingerprint", args);
    EXPECT_FALSE(known.contains(".vq:sync.lock")) << known.dump();
    return ok("build_diff", json{{"packId", "techno"}, {"knownHashes", known}, {"checkedPaths", json::array()},
                                 {"enabledOptional", json::array()}, {"token", ""}, {"forceUpdate", json::array()}});
  };
  // The old-style files cause no delete and no download.
  EXPECT_EQ(plan(), json::parse(R"({"delete":[],"disable":[],"download":[],"restore":[]})"));

  // The pack changes a mod: the fetch runs under the lock, and the old lock goes.
  manifest("mod v2");
  const json changed = plan();
  // Only mods/a.jar differs now.
  ASSERT_EQ(changed.at("download").size(), 1u) << changed.dump();
  EXPECT_EQ(ok("build_fetch", json{{"packId", "techno"}, {"files", changed.at("download")},
                                   {"installRoot", root().string()}, {"packFolder", "techno"}, {"token", ""}}),
            nullptr);
  EXPECT_EQ(read_file(pack() / "mods" / "a.jar"), "mod v2");
  // After the fetch the colon-named lock is gone and the dash-named lock is left as a regular
  // file.
  EXPECT_FALSE(fs::exists(pack() / ".vq:sync.lock"));
  EXPECT_TRUE(fs::is_regular_file(pack() / ".vq-sync.lock"));
  // The settled plan still ignores both lock names and the old temporary file.
  EXPECT_EQ(plan(), json::parse(R"({"delete":[],"disable":[],"download":[],"restore":[]})"));
}

TEST_F(BuildCommandsTest, ManifestFailuresReachThePage) {
  // A 404 whose body has a string `error` member.
  api.set_json("GET", kFilesPath, 404, json{{"error", "pack not found"}});
  const json diff_args{{"packId", "techno"}, {"knownHashes", json::object()}, {"checkedPaths", json::array()},
                       {"enabledOptional", json::array()}, {"token", ""}, {"forceUpdate", json::array()}};
  // The error text is a fixed prefix, the HTTP status and the server's `error` string.
  EXPECT_EQ(err("build_diff", diff_args), "Сервер не отдал манифест сборки (HTTP 404): pack not found");
  // extras_list reads the same manifest and reports the same failure.
  EXPECT_EQ(err("extras_list", json{{"packId", "techno"}, {"token", ""}}),
            "Сервер не отдал манифест сборки (HTTP 404): pack not found");
  // The lock was given back.
  EXPECT_EQ(harness->ctx.core->queued(), 0u);

  // One optional entry with `bytes` and no label, and one ordinary entry.
  api.set_json("GET", kFilesPath, 200,
               json{{"entries", {{{"path", "mods/a.jar"}, {"extra", true}, {"bytes", 3}}, {{"path", "b.jar"}}}}});
  // Only optional entries are listed. The name "a" comes from the path "mods/a.jar" when there is
  // no label, `description` is "" without `about`, and `size` is taken from `bytes`.
  EXPECT_EQ(ok("extras_list", json{{"packId", "techno"}, {"token", ""}}),
            json::parse(R"([{"description":"","name":"a","path":"mods/a.jar","size":3}])"));
}

TEST_F(BuildCommandsTest, ManifestOfTinyValuesNearTheCeilingFailsWithinItsMemory) {
  // 60 MiB of "0," under the 64 MiB ceiling: tens of millions of values, each of which
  // would take dozens of bytes once parsed.
  test::Reply tiny{.status = 200, .body = R"({"entries":[)"};
  // 60 << 20 = 62,914,560 bytes of "0,", which is about 31.5 million array values.
  tiny.flood = 60ull << 20;
  tiny.flood_length = true;
  tiny.flood_fill = "0,";
  api.set("GET", kFilesPath, tiny);
  const json diff_args{{"packId", "techno"}, {"knownHashes", json::object()}, {"checkedPaths", json::array()},
                       {"enabledOptional", json::array()}, {"token", ""}, {"forceUpdate", json::array()}};
  // Peak memory is reset and checked only where the platform can measure it.
  if (test::kMemoryMeasurable) test::reset_peak_memory();
  // The reply is refused by its value count rather than parsed into memory.
  EXPECT_EQ(err("build_diff", diff_args), "error decoding response body: too many values");
  if (test::kMemoryMeasurable) {
    // The process peak stays under 200 MiB even though the body alone is 60 MiB.
    EXPECT_LT(test::peak_memory_bytes(), 200 * test::kMiB);
  }
}

// The test holds the core's lock for its whole length; the four file commands below must still
// answer while it is held.
TEST_F(BuildCommandsTest, FileCommandsNeverWaitForTheCore) {
  write_file(pack() / "a.txt", "a");
  auto held = harness->ctx.core->lock();
  EXPECT_EQ(ok("build_fingerprint", json{{"installRoot", root().string()}, {"packFolder", "techno"},
                                         {"checkedPaths", json::array()}}),
            (json{{"a.txt", sha256_hex("a")}}));
  // False here, where the folder holds only a.txt.
  EXPECT_EQ(ok("build_present", folder_args()), false);
  EXPECT_EQ(ok("build_prune", json{{"installRoot", root().string()}, {"packFolder", "techno"}, {"files", {"a.txt"}}}),
            nullptr);
  EXPECT_EQ(ok("extras_apply", json{{"installRoot", root().string()}, {"packFolder", "techno"},
                                    {"disable", json::array()}, {"restore", json::array()}}),
            nullptr);
  // The prune removed a.txt while the lock was still held.
  EXPECT_FALSE(fs::exists(pack() / "a.txt"));
}

TEST_F(BuildCommandsTest, CancelAndMoveFailure) {
  write_file(pack() / "a.txt", "a");
  // With cancel requested, a fingerprint fails with the cancel text instead of hashing.
  core::cancel_requested.store(true);
  EXPECT_EQ(err("build_fingerprint", json{{"installRoot", root().string()}, {"packFolder", "techno"},
                                          {"checkedPaths", json::array()}}),
            "Запуск отменён");
  core::cancel_requested.store(false);

  write_file(pack() / "mods" / "a.jar", "A");
  // A folder stands where the disabled copy of mods/a.jar must go.
  write_file(pack() / ".optional_off" / "mods" / "a.jar" / "x", "a folder where the file goes");
  // Every rename now fails with EXDEV, as between two disks, so the disable cannot be done as a
  // rename.
  platform::inject_rename_failure(EXDEV);
  const std::string text = err("extras_apply", json{{"installRoot", root().string()}, {"packFolder", "techno"},
                                                    {"disable", {"mods/a.jar"}}, {"restore", json::array()}});
  // Turns the injected failure off so later tests rename normally.
  platform::inject_rename_failure(0);
  // The error names the source path followed by " -> ".
  EXPECT_TRUE(text.starts_with((pack() / "mods" / "a.jar").string() + " -> ")) << text;
}

}  // namespace
}  // namespace vella::sync
