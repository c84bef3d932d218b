// The game's assets against a fake metadata host and object store on 127.0.0.1.

#include "game/assets/asset_list.hpp"
#include "game/assets/game_assets.hpp"
#include "platform/crypto.hpp"
#include "platform/owned_folder.hpp"
#include "support/archive_fixture.hpp"
#include "support/console_capture.hpp"
#include "support/fake_api.hpp"
#include "support/hostile_folder.hpp"
#include "support/peak_memory.hpp"
#include "support/ports.hpp"
#include "support/refusal_sentences.hpp"
#include "support/small_disk.hpp"
#include "support/stage_log.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <map>
#include <mutex>
#include <random>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace vella;
using namespace std::chrono_literals;

using test::StageLog;

// What the assets step says, word for word.
constexpr const char* kOffline = "Не удалось получить список ресурсов игры (нет связи с серверами Mojang)";
constexpr const char* kTooLarge = "Ресурсы игры больше допустимого объёма";

class Assets : public ::testing::Test {
 protected:
  void SetUp() override {
    assets_dir = tmp.path() / "install/assets";
    cfg.meta_url = meta.base_url();
    cfg.objects_url = store.base_url();
    cfg.request_timeout = 30s;
    meta.set_json("GET", "/mc/game/version_manifest_v2.json", 200,
                  {{"versions", {{{"id", "1.21.4"}, {"url", meta.url("/v/other.json")}},
                                 {{"id", "1.20.1"}, {"url", meta.url("/v/1.20.1.json")}}}}});
    meta.set_json("GET", "/v/1.20.1.json", 200, {{"assetIndex", {{"id", "5"}, {"url", meta.url("/idx/5.json")}}}});
    store.set_prefix_handler("GET", "/", [this](const test::RecordedRequest& r) {
      std::lock_guard lk(m);
      const std::string hash = r.path.substr(r.path.rfind('/') + 1);
      const auto it = objects.find(hash);
      if (it == objects.end() || r.path != "/" + hash.substr(0, 2) + "/" + hash) return test::Reply{.status = 404};
      const auto wrong = served_wrong.find(hash);
      return test::Reply{.status = 200, .body = wrong != served_wrong.end() ? wrong->second : it->second,
                         .content_type = "application/octet-stream"};
    });
  }

  // `count` objects of a few hundred bytes, each under its own name.
  nlohmann::json make_index(std::size_t count) {
    nlohmann::json objs = nlohmann::json::object();
    std::lock_guard lk(m);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string body = "object " + std::to_string(i) + std::string(100 + i % 300, 'x');
      const std::string hash = crypto::sha1_hex(body);
      objects[hash] = body;
      objs["minecraft/sounds/" + std::to_string(i) + ".ogg"] = {{"hash", hash}, {"size", body.size()}};
    }
    return {{"objects", objs}};
  }

  void serve_index(const nlohmann::json& index) { meta.set_json("GET", "/idx/5.json", 200, index); }

  std::expected<std::string, std::string> pass(std::string_view version = "1.20.1") {
    return game::download_game_assets_with(cfg, log, assets_dir, version);
  }

  std::size_t object_requests() const { return store.requests().size(); }

  test::TempDir tmp;
  // What the store's handler reads: declared before the servers, so they are stopped
  // (their threads joined) before it goes.
  std::mutex m;
  std::map<std::string, std::string> objects;
  std::map<std::string, std::string> served_wrong;
  test::FakeApi meta, store;
  StageLog log;
  fs::path assets_dir;
  game::AssetsConfig cfg;
};

TEST_F(Assets, DownloadsEveryMissingObjectWithProgressEvery50) {
  serve_index(make_index(120));
  const auto r = pass();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "5");
  auto st = log.stages();
  std::sort(st.begin(), st.end());
  EXPECT_EQ(st, (std::vector<std::string>{"Загрузка ресурсов игры: 0/120", "Загрузка ресурсов игры: 100/120",
                                          "Загрузка ресурсов игры: 120/120", "Загрузка ресурсов игры: 50/120"}));
  for (const auto& [hash, body] : objects)
    EXPECT_EQ(test::read_file(assets_dir / "objects" / hash.substr(0, 2) / hash), body);
  EXPECT_EQ(test::read_file(assets_dir / ".index-1.20.1"), "5");
  EXPECT_TRUE(fs::exists(assets_dir / "indexes/5.json"));
  EXPECT_EQ(object_requests(), 120u);
  EXPECT_EQ(store.requests()[0].header("user-agent"), "VellaquintLauncher/1.0");

  // Complete now: no stage, no object request; the stored index is used and the
  // marker, already right, is not written again.
  const auto marker_written = fs::last_write_time(assets_dir / ".index-1.20.1");
  store.clear_log();
  meta.clear_log();
  const auto again = pass();
  EXPECT_EQ(again, r);
  EXPECT_EQ(log.stages().size(), 4u);
  EXPECT_EQ(object_requests(), 0u);
  EXPECT_EQ(meta.count("/idx/5.json"), 0u);
  EXPECT_EQ(fs::last_write_time(assets_dir / ".index-1.20.1"), marker_written);
}

TEST_F(Assets, ExactlyOneHundredSendsItsLastStageOnce) {
  serve_index(make_index(100));
  ASSERT_TRUE(pass().has_value());
  auto st = log.stages();
  std::sort(st.begin(), st.end());
  EXPECT_EQ(st, (std::vector<std::string>{"Загрузка ресурсов игры: 0/100", "Загрузка ресурсов игры: 100/100",
                                          "Загрузка ресурсов игры: 50/100"}));
}

TEST_F(Assets, OfflineFallsBackToTheMarker) {
  cfg.meta_url = "http://127.0.0.1:" + std::to_string(test::closed_port());
  const auto none = pass();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), kOffline);

  test::write_file(assets_dir / ".index-1.20.1", "  17\n");
  EXPECT_EQ(pass(), "17");
  EXPECT_EQ(pass("1.19"), std::unexpected(std::string(kOffline)));  // another version: no marker
  EXPECT_EQ(object_requests(), 0u);
  // A version not in the manifest falls back the same way.
  cfg.meta_url = meta.base_url();
  test::write_file(assets_dir / ".index-1.7.10", "1.7.10");
  EXPECT_EQ(pass("1.7.10"), "1.7.10");
  // A marker others may write is not believed: its refusal is the answer.
  ::chmod((assets_dir / ".index-1.7.10").c_str(), 0666);
  EXPECT_EQ(pass("1.7.10"), std::unexpected(test::world_file_refusal(assets_dir / ".index-1.7.10")));
}

TEST_F(Assets, PoisonedIndexIsNotCached) {
  meta.set("GET", "/idx/5.json", {.status = 404, .body = "<html>not here</html>", .content_type = "text/html"});
  auto r = pass();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "HTTP 404 Not Found");
  EXPECT_FALSE(fs::exists(assets_dir / "indexes/5.json"));

  meta.set("GET", "/idx/5.json", {.status = 200, .body = "{\"objects\": {", .content_type = "application/json"});
  r = pass();
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(fs::exists(assets_dir / "indexes/5.json"));
  EXPECT_FALSE(fs::exists(assets_dir / ".index-1.20.1"));

  serve_index(make_index(3));
  EXPECT_EQ(pass(), "5");
  EXPECT_EQ(object_requests(), 3u);
}

TEST_F(Assets, ARefusedIndexIsJudgedByItsStatusWhateverItsBody) {
  struct Case {
    const char* name;
    test::Reply reply;
    const char* error;
  };
  test::Reply cut{.status = 404, .body = "<html>not here</html>", .content_type = "text/html"};
  cut.truncate_at = 6;
  test::Reply over{.status = 503, .content_type = "text/html"};
  over.flood = 40ull << 20;  // past the document ceiling
  over.flood_length = true;
  test::Reply endless{.status = 404, .content_type = "text/html"};
  endless.flood = test::Reply::kEndless;
  const Case cases[] = {{"cut", cut, "HTTP 404 Not Found"},
                        {"over the ceiling", over, "HTTP 503 Service Unavailable"},
                        {"endless", endless, "HTTP 404 Not Found"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    meta.set("GET", "/idx/5.json", c.reply);
    const auto r = pass();
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists(assets_dir / "indexes/5.json"));
    EXPECT_FALSE(fs::exists(assets_dir / ".index-1.20.1"));
  }
  EXPECT_EQ(object_requests(), 0u);
}

TEST_F(Assets, BadIdsAndHashesNeverBecomePaths) {
  for (const std::string id : {"../../../escape", "/tmp/abs", "a/b", ".."}) {
    meta.set_json("GET", "/v/1.20.1.json", 200, {{"assetIndex", {{"id", id}, {"url", meta.url("/idx/5.json")}}}});
    serve_index(make_index(1));
    const auto r = pass();
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(r.error(), kOffline) << id;
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "escape.json"));
  EXPECT_EQ(meta.count("/idx/5.json"), 0u);

  meta.set_json("GET", "/v/1.20.1.json", 200, {{"assetIndex", {{"id", "5"}, {"url", meta.url("/idx/5.json")}}}});
  nlohmann::json index = make_index(2);
  index["objects"]["a"] = {{"hash", "../../../../../../tmp/vella-evil"}, {"size", 3}};
  index["objects"]["b"] = {{"hash", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"}, {"size", 3}};
  index["objects"]["c"] = {{"hash", "da39"}, {"size", 3}};
  index["objects"]["d"] = {{"hash", 42}, {"size", 3}};
  serve_index(index);
  ASSERT_EQ(pass(), "5");
  EXPECT_EQ(object_requests(), 2u);
  EXPECT_FALSE(fs::exists("/tmp/vella-evil"));
  // A version that is not a plain name gets no marker file.
  EXPECT_FALSE(game::download_game_assets_with(cfg, log, assets_dir, "../../x").has_value());
  EXPECT_FALSE(fs::exists(tmp.path() / "install/x"));
}

TEST_F(Assets, WrongObjectIsRefusedAndDuplicatesFetchedOnce) {
  nlohmann::json index = make_index(4);
  const auto first = index["objects"].begin().value();
  index["objects"]["same/as/first.ogg"] = first;  // one hash, two names
  serve_index(index);
  const std::string wrong_hash = std::next(index["objects"].begin(), 1).value()["hash"];
  {
    std::lock_guard lk(m);
    served_wrong[wrong_hash] = std::string(objects[wrong_hash].size(), 'z');  // right length, wrong bytes
  }
  std::expected<std::string, std::string> r;
  const std::string log_text = test::capture_console([&] { r = pass(); }).err;
  ASSERT_TRUE(r.has_value()) << r.error();
  // The object's failure is in the log once, with its reason, for whoever reads it later.
  EXPECT_EQ(log_text, fmt::format("[assets] {} failed after 3 attempts: SHA-1 mismatch\n"
                                  "[assets] 1 objects failed to download\n",
                                  wrong_hash));
  const fs::path dir = assets_dir / "objects" / wrong_hash.substr(0, 2);
  EXPECT_FALSE(fs::exists(dir / wrong_hash));
  EXPECT_FALSE(fs::exists(dir / (wrong_hash + ".part")));
  EXPECT_EQ(store.count("/" + wrong_hash.substr(0, 2) + "/" + wrong_hash), 3u);  // three attempts
  EXPECT_EQ(object_requests(), 3u + 3u);                                          // the three good ones once
}

// An object the store does not have is asked for three times and logged once, with the
// status the store gave.
TEST_F(Assets, AMissingObjectIsLoggedOnceWithItsStatus) {
  serve_index(make_index(3));
  std::string gone;
  {
    std::lock_guard lk(m);
    gone = objects.begin()->first;
  }
  const std::string path = "/" + gone.substr(0, 2) + "/" + gone;
  store.set("GET", path,
            test::Reply{.status = 404, .body = "<html>no such object</html>", .content_type = "text/html"});
  std::expected<std::string, std::string> r;
  const std::string log_text = test::capture_console([&] { r = pass(); }).err;
  EXPECT_EQ(r, "5");
  EXPECT_EQ(log_text, fmt::format("[assets] {} failed after 3 attempts: HTTP 404 Not Found\n"
                                  "[assets] 1 objects failed to download\n",
                                  gone));
  EXPECT_EQ(store.count(path), 3u);
}

// A folder of the assets that other users may write, or an object or index in one,
// ends the pass with the folder rule's refusal, whole: nothing is fetched into it, and
// nothing is counted as a failed download.
TEST_F(Assets, RefusedFoldersAndFilesEndThePass) {
  using test::world_folder_refusal;
  using test::world_file_refusal;
  const auto index = make_index(3);
  std::string first;
  {
    std::lock_guard lk(m);
    first = objects.begin()->first;
  }
  const fs::path first_path = assets_dir / "objects" / first.substr(0, 2) / first;
  struct Row {
    const char* what;
    fs::path entry;  // made 0777 (a folder) or 0666 (a file)
    bool file;
    std::string refusal;
    bool index_fetched;  // the index was asked for before the refusal
  };
  const Row rows[] = {
      {"the assets folder", assets_dir, false, world_folder_refusal(assets_dir), false},
      {"objects", assets_dir / "objects", false, world_folder_refusal(assets_dir / "objects"), false},
      {"indexes", assets_dir / "indexes", false, world_folder_refusal(assets_dir / "indexes"), false},
      {"an object's folder", first_path.parent_path(), false, world_folder_refusal(first_path.parent_path()), true},
      {"an object in place", first_path, true, world_file_refusal(first_path), true},
      {"the stored index", assets_dir / "indexes" / "5.json", true,
       world_file_refusal(assets_dir / "indexes" / "5.json"), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(assets_dir);
    fs::create_directories(assets_dir);
    serve_index(index);
    if (row.file) {
      test::write_text(row.entry, row.entry == first_path ? objects[first] : index.dump());
      ASSERT_EQ(::chmod(row.entry.c_str(), 0666), 0);
    } else {
      fs::create_directories(row.entry);
      ASSERT_EQ(::chmod(row.entry.c_str(), 0777), 0);
    }
    store.clear_log();
    meta.clear_log();
    std::expected<std::string, std::string> r;
    const std::string log_text = test::capture_console([&] { r = pass(); }).err;
    EXPECT_FALSE(r.has_value()) << *r;
    if (!r) {
      EXPECT_EQ(r.error(), row.refusal);
    }
    EXPECT_EQ(object_requests(), 0u);
    EXPECT_EQ(meta.count("/idx/5.json"), row.index_fetched ? 1u : 0u);
    EXPECT_EQ(log_text, "");
    EXPECT_FALSE(fs::exists(assets_dir / ".index-1.20.1"));
  }
}

// Without the metadata host the marker's stored index is what the game is given: the
// index and every object it lists are judged as a pass with the host judges them.
TEST_F(Assets, OfflineTheStoredIndexAndItsObjectsAreJudged) {
  using test::world_folder_refusal;
  using test::world_file_refusal;
  serve_index(make_index(3));
  ASSERT_EQ(pass(), "5");
  std::string first;
  {
    std::lock_guard lk(m);
    first = objects.begin()->first;
  }
  const fs::path object = assets_dir / "objects" / first.substr(0, 2) / first;
  const fs::path index = assets_dir / "indexes" / "5.json";
  cfg.meta_url = "http://127.0.0.1:" + std::to_string(test::closed_port());
  EXPECT_EQ(pass(), "5");
  struct Row {
    const char* what;
    fs::path entry;
    mode_t mode;
    std::string refusal;
  };
  const Row rows[] = {
      {"the stored index 0666", index, 0666, world_file_refusal(index)},
      {"an object 0666", object, 0666, world_file_refusal(object)},
      {"an object's folder 0777", object.parent_path(), 0777, world_folder_refusal(object.parent_path())},
      {"objects 0777", assets_dir / "objects", 0777, world_folder_refusal(assets_dir / "objects")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    struct stat st {};
    ASSERT_EQ(::stat(row.entry.c_str(), &st), 0);
    ASSERT_EQ(::chmod(row.entry.c_str(), row.mode), 0);
    EXPECT_EQ(pass(), std::unexpected(row.refusal));
    // The fix it offers, run as offered (by /bin/sh -c): the next pass without the host plays.
    const std::string from = "take their write access away (";
    const auto at = row.refusal.find(from);
    ASSERT_NE(at, std::string::npos);
    const std::string fix = row.refusal.substr(at + from.size(), row.refusal.find(')', at) - at - from.size());
    ASSERT_EQ(std::system(fix.c_str()), 0) << fix;
    EXPECT_EQ(pass(), "5");
    ASSERT_EQ(::chmod(row.entry.c_str(), st.st_mode & 07777), 0);
  }
  EXPECT_EQ(object_requests(), 3u);  // only the first pass fetched
}

// The objects folder becomes one others may write after the listing: the first write
// it refuses ends the pass with that refusal and stops the other workers.
TEST_F(Assets, ARefusedObjectWriteStopsThePass) {
  serve_index(make_index(120));
  cfg.parallel = 2;
  log.on_stage = [&](const std::string& stage) {
    if (stage != "Загрузка ресурсов игры: 0/120") return;
    fs::create_directories(assets_dir / "objects");
    ::chmod((assets_dir / "objects").c_str(), 0777);
  };
  std::expected<std::string, std::string> r;
  const std::string log_text = test::capture_console([&] { r = pass(); }).err;
  ASSERT_FALSE(r.has_value()) << *r;
  EXPECT_EQ(r.error(), test::world_folder_refusal(assets_dir / "objects"));
  EXPECT_LE(object_requests(), 2u);  // one attempt each of the two workers, no more
  EXPECT_EQ(log_text, "");
  EXPECT_TRUE(fs::is_empty(assets_dir / "objects"));
  EXPECT_FALSE(fs::exists(assets_dir / ".index-1.20.1"));
}

// A file where a folder of the assets goes, or a folder where the index goes, ends the pass
// naming it, as a refusal does: nothing more is fetched, nothing is counted as a failed
// download, and no marker is written.
TEST_F(Assets, AFileWhereAFolderGoesEndsThePassNamingIt) {
  const auto index = make_index(3);
  std::string first;
  {
    std::lock_guard lk(m);
    first = objects.begin()->first;
  }
  const fs::path first_path = assets_dir / "objects" / first.substr(0, 2) / first;
  cfg.parallel = 1;
  struct Row {
    const char* what;
    std::function<void()> make;
    std::string error;
    std::size_t requests;  // objects asked for before the pass ended
  };
  const Row rows[] = {
      {"objects a file", [&] { test::write_text(assets_dir / "objects", "x"); },
       (assets_dir / "objects").string() + ": Not a directory (os error 20)", 0},
      {"an object's folder a file", [&] { test::write_text(first_path.parent_path(), "x"); },
       first_path.parent_path().string() + ": Not a directory (os error 20)", 1},
      {"the stored index a folder", [&] { test::write_text(assets_dir / "indexes" / "5.json" / "x", "x"); },
       (assets_dir / "indexes" / "5.json").string() + ": Is a directory (os error 21)", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(assets_dir);
    fs::create_directories(assets_dir);
    serve_index(index);
    row.make();
    store.clear_log();
    std::expected<std::string, std::string> r;
    const std::string log_text = test::capture_console([&] { r = pass(); }).err;
    EXPECT_EQ(r, std::unexpected(row.error));
    EXPECT_TRUE(game::assets_error_ends_start(row.error));
    EXPECT_EQ(object_requests(), row.requests);
    EXPECT_EQ(log_text, "");
    EXPECT_FALSE(fs::exists(assets_dir / ".index-1.20.1"));
  }
}

// A full disk: the index or an object that cannot be written ends the pass naming it, the
// other transfers stop, and what is left is only whole objects.
TEST_F(Assets, AFullDiskEndsThePassNamingTheFile) {
  if (!test::kForkedChildMayStartThreads) GTEST_SKIP() << "a forked child may not start threads here";
  if (!test::small_disk_possible()) GTEST_SKIP() << "needs root and a mount namespace of a child's own";
  cfg.parallel = 2;
  // The index alone past one page; then 40 objects of 16 KiB each, random, past 64 KiB.
  nlohmann::json index = make_index(200);
  std::vector<std::string> large;
  {
    std::lock_guard lk(m);
    std::mt19937 rng(11);
    for (int i = 0; i < 40; ++i) {
      std::string body(16 * 1024, '\0');
      for (auto& c : body) c = static_cast<char>(rng());
      const std::string hash = crypto::sha1_hex(body);
      objects[hash] = body;
      large.push_back(hash);
    }
  }
  nlohmann::json large_index{{"objects", nlohmann::json::object()}};
  for (std::size_t i = 0; i < large.size(); ++i)
    large_index["objects"]["music/" + std::to_string(i)] = {{"hash", large[i]}, {"size", 16 * 1024}};
  struct Row {
    const char* what;
    nlohmann::json index;
    std::size_t disk;
    std::string unwritten;  // the start of the path named
  };
  const Row rows[] = {
      {"the index", index, 4096, (assets_dir / "indexes" / "5.json").string() + ": "},
      {"the objects", large_index, 64 * 1024, (assets_dir / "objects").string() + "/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    serve_index(row.index);
    store.clear_log();
    const std::string seen = test::text_on_small_disk(assets_dir, row.disk, [&] {
      const auto r = pass();
      if (r) return std::string("passed");
      std::string left;
      for (const auto& e : fs::recursive_directory_iterator(assets_dir)) {
        const std::string name = e.path().filename().string();
        if (platform::is_temp_name(name) || name == ".index-1.20.1") left += " " + name;
        if (e.is_regular_file() && e.path().parent_path().parent_path() == assets_dir / "objects" &&
            crypto::sha1_hex(test::read_file(e.path())) != name)
          left += " half " + name;
      }
      return r.error() + "\n" + (game::assets_error_ends_start(r.error()) ? "ends the start" : "plays") + left;
    });
    EXPECT_TRUE(seen.starts_with(row.unwritten)) << seen;
    EXPECT_TRUE(seen.ends_with(": No space left on device (os error 28)\nends the start")) << seen;
    EXPECT_LT(object_requests(), 20u);
  }
}

// A body that stops coming is logged as a time-out, so a stall reads apart from a cut.
TEST_F(Assets, AStalledObjectIsLoggedAsTimedOut) {
  cfg.client.low_speed_time = 1s;  // the client's speed floor, its window short; the body is held past it
  serve_index(make_index(1));
  std::string hash;
  {
    std::lock_guard lk(m);
    hash = objects.begin()->first;
  }
  auto held = std::make_shared<test::Gate>();
  test::Reply stalled{.status = 200, .body = objects[hash], .content_type = "application/octet-stream"};
  stalled.body_gate = held;
  stalled.body_gate_after = 1;
  store.set("GET", "/" + hash.substr(0, 2) + "/" + hash, stalled);
  const std::string log_text = test::capture_console([&] { (void)pass(); }).err;
  held->open();
  EXPECT_NE(log_text.find(fmt::format("[assets] {} failed after 3 attempts: error decoding response body (timed out)",
                                      hash)),
            std::string::npos)
      << log_text;
}

// An object has no clock of its own: a large one from a slow but honest store arrives
// however long past the index's request limit it takes (4 MiB at 50 KiB/s against 60 s,
// scaled), and one the store hands out from another host arrives from there.
TEST_F(Assets, SlowAndRedirectedObjectsArrive) {
  cfg.request_timeout = 1s;
  cfg.client.low_speed_time = 1s;
  test::FakeApi elsewhere;
  nlohmann::json index = make_index(2);
  std::string large(100 * 1024, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 % 251);
  const std::string large_hash = crypto::sha1_hex(large);
  index["objects"]["minecraft/music/large.ogg"] = {{"hash", large_hash}, {"size", large.size()}};
  test::Reply slow{.status = 200, .body = large, .content_type = "application/octet-stream"};
  slow.drip_bytes = 5 * 1024;  // 50 KiB/s: two seconds for the whole object
  slow.drip_interval = 100ms;
  store.set("GET", "/" + large_hash.substr(0, 2) + "/" + large_hash, slow);
  std::string moved_hash;
  {
    std::lock_guard lk(m);
    moved_hash = objects.begin()->first;
    elsewhere.set("GET", "/blob/" + moved_hash,
                  test::Reply{.status = 200, .body = objects[moved_hash], .content_type = "application/octet-stream"});
  }
  test::Reply away{.status = 302};
  away.headers = {{"Location", elsewhere.url("/blob/" + moved_hash)}};
  store.set("GET", "/" + moved_hash.substr(0, 2) + "/" + moved_hash, away);
  serve_index(index);

  const auto r = pass();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(test::read_file(assets_dir / "objects" / large_hash.substr(0, 2) / large_hash), large);
  EXPECT_EQ(test::read_file(assets_dir / "objects" / moved_hash.substr(0, 2) / moved_hash), objects[moved_hash]);
  EXPECT_EQ(store.count("/" + large_hash.substr(0, 2) + "/" + large_hash), 1u);
}

// The assets folder prepared with hostile shapes: objects, the index and the marker
// land only inside it, a FIFO never holds the pass, and nothing outside changes.
TEST_F(Assets, HostileShapesNeverReachOutside) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& assets, const fs::path& outside, const std::string& hash)> prepare;
    const char* error_part;  // nullptr: the pass answers the index id
    bool objects_arrive;
  };
  const Case cases[] = {
      {"link at the marker's name",
       [](auto& a, auto& out, auto&) { fs::create_symlink(out / "file", a / ".index-1.20.1"); }, nullptr, true},
      {"FIFO at an object's name and at its old part name",
       [](auto& a, auto&, auto& h) {
         test::make_fifo(a / "objects" / h.substr(0, 2) / h);
         test::make_fifo(a / "objects" / h.substr(0, 2) / (h + ".part"));
       },
       nullptr, true},
  };
  const auto index = make_index(3);
  serve_index(index);
  const std::string first = objects.begin()->first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(assets_dir);
    const fs::path outside = tmp.path() / "outside";
    fs::remove_all(outside);
    fs::create_directories(assets_dir);
    fs::create_directories(outside);
    test::fill_outside(outside);
    c.prepare(assets_dir, outside, first);
    const auto before = test::snapshot_tree(outside);

    const auto r = pass();
    if (c.error_part == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, "5");
      EXPECT_EQ(test::read_file(assets_dir / ".index-1.20.1"), "5");
      EXPECT_FALSE(fs::is_symlink(assets_dir / ".index-1.20.1"));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
    if (c.objects_arrive) {
      for (const auto& [hash, body] : objects)
        EXPECT_EQ(test::read_file(assets_dir / "objects" / hash.substr(0, 2) / hash), body);
    }
    EXPECT_EQ(test::snapshot_tree(outside), before);
  }
}

// The player moved objects and indexes to a bigger disk and left links in their places:
// the pass stores through them, and the files beside them stay as they were.
TEST_F(Assets, LinkedObjectsFolderCompletesThePass) {
  serve_index(make_index(60));
  const fs::path disk = tmp.path() / "bigdisk";
  fs::create_directories(disk / "objects");
  fs::create_directories(disk / "indexes");
  test::fill_outside(disk);
  // The player's own files beside the linked folders stay as they were.
  const auto beside = [&] {
    auto t = test::snapshot_tree(disk);
    std::erase_if(t, [](const auto& e) { return e.first.starts_with("objects") || e.first.starts_with("indexes"); });
    return t;
  };
  const auto before = beside();
  fs::create_directories(assets_dir);
  fs::create_directory_symlink(disk / "objects", assets_dir / "objects");
  fs::create_directory_symlink(disk / "indexes", assets_dir / "indexes");

  const auto r = pass();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "5");
  for (const auto& [hash, body] : objects) EXPECT_EQ(test::read_file(disk / "objects" / hash.substr(0, 2) / hash), body);
  EXPECT_TRUE(fs::is_regular_file(disk / "indexes" / "5.json"));
  EXPECT_TRUE(fs::is_symlink(assets_dir / "objects"));
  EXPECT_EQ(beside(), before);

  store.clear_log();
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(object_requests(), 0u);
}

// Assets an earlier version fetched, with its lock file under the name that version gave
// it: nothing is fetched again, and the old lock file is taken over once.
TEST_F(Assets, AnEarlierVersionsLockIsTakenOverWithoutAFetch) {
  serve_index(make_index(3));
  ASSERT_TRUE(pass().has_value());
  fs::remove(assets_dir / ".vq-assets.lock");
  test::write_text(assets_dir / ".vq:assets.lock", "");
  store.clear_log();
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(object_requests(), 0u);
  EXPECT_FALSE(fs::exists(assets_dir / ".vq:assets.lock"));
  EXPECT_TRUE(fs::is_regular_file(assets_dir / ".vq-assets.lock"));
}

// A pass killed mid-download leaves its temporary files; the next pass removes them,
// and only names the launcher's own temporary files take.
TEST_F(Assets, TemporaryFilesOfAKilledPassGoOnTheNext) {
  serve_index(make_index(3));
  const std::string h = objects.begin()->first;
  const fs::path obj_dir = assets_dir / "objects" / h.substr(0, 2);
  const std::vector<fs::path> stale{obj_dir / ".vq:0123456789abcdef.tmp", assets_dir / ".vq:00000000000000aa.tmp",
                                    assets_dir / "objects" / "ff" / ".vq:ffffffffffffffff.tmp",
                                    assets_dir / "indexes" / ".vq:1111111111111111.tmp",
                                    // and this version's own
                                    obj_dir / ".vq-0123456789abcdef.tmp", assets_dir / "indexes" / ".vq-2222222222222222.tmp"};
  for (const auto& p : stale) test::write_text(p, "half an object");
  const std::vector<fs::path> kept{obj_dir / "player.tmp", obj_dir / ".vq:note.txt", obj_dir / ".vq-note.txt", assets_dir / "objects" / "ff" / "x"};
  for (const auto& p : kept) test::write_text(p, "kept");

  ASSERT_TRUE(pass().has_value());
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_EQ(test::read_file(p), "kept") << p;
  for (const auto& [hash, body] : objects) EXPECT_EQ(test::read_file(assets_dir / "objects" / hash.substr(0, 2) / hash), body);
}

TEST_F(Assets, HashNamedWithTwoSizesIsFetchedOnceAndStored) {
  nlohmann::json index = make_index(120);
  // Names that give real objects' hashes with sizes that are wrong, larger and smaller.
  std::size_t i = 0;
  const nlohmann::json listed = index["objects"];
  for (const auto& [name, obj] : listed.items()) {
    const std::uint64_t size = obj["size"];
    if (i++ % 3 == 0) index["objects"]["dup/" + name] = {{"hash", obj["hash"]}, {"size", i % 2 ? size + 7 : size - 1}};
  }
  serve_index(index);
  ASSERT_EQ(pass(), "5");
  for (const auto& [hash, body] : objects)
    EXPECT_EQ(test::read_file(assets_dir / "objects" / hash.substr(0, 2) / hash), body) << hash;
  EXPECT_EQ(object_requests(), 120u);
  // In place now: the next pass asks for nothing.
  store.clear_log();
  ASSERT_EQ(pass(), "5");
  EXPECT_EQ(object_requests(), 0u);
}

TEST_F(Assets, ObjectsPastTheirBoundsFailFastAndLeaveNothing) {
  cfg.max_object = 64 * 1024;
  cfg.pass_budget = 1u << 20;
  nlohmann::json index = make_index(3);
  std::string endless_hash;
  {
    std::lock_guard lk(m);
    endless_hash = objects.begin()->first;
  }
  // An index size past the object ceiling is never asked for; an endless body stops at
  // the object's size or, without one, at the ceiling.
  const std::string huge_hash(40, 'e');
  index["objects"]["huge"] = {{"hash", huge_hash}, {"size", 1ull << 40}};
  for (auto& [name, obj] : index["objects"].items())
    if (obj["hash"] == endless_hash) obj.erase("size");
  serve_index(index);
  store.set("GET", "/" + endless_hash.substr(0, 2) + "/" + endless_hash,
            test::Reply::flooding(test::Reply::kEndless, false));
  if (test::kMemoryMeasurable) test::reset_peak_memory();
  ASSERT_EQ(pass(), "5");
  if (test::kMemoryMeasurable) {
    EXPECT_LT(test::peak_memory_bytes(), 200 * test::kMiB);
  }
  EXPECT_EQ(store.count("/ee/" + huge_hash), 0u);
  EXPECT_EQ(store.count("/" + endless_hash.substr(0, 2) + "/" + endless_hash), 3u);
  EXPECT_FALSE(fs::exists(assets_dir / "objects" / endless_hash.substr(0, 2) / endless_hash));
  std::vector<std::string> parts;
  for (const auto& e : fs::recursive_directory_iterator(assets_dir / "objects"))
    if (e.path().extension() == ".part" || platform::is_temp_name(e.path().filename().string())) parts.push_back(e.path().string());
  EXPECT_EQ(parts, std::vector<std::string>{});
}

TEST_F(Assets, PassPastItsBudgetFails) {
  cfg.pass_budget = 2048;
  // Sizes that add up past the budget: nothing is asked for.
  nlohmann::json index = make_index(30);
  serve_index(index);
  EXPECT_EQ(pass(), std::unexpected(std::string(kTooLarge)));
  EXPECT_EQ(object_requests(), 0u);
  EXPECT_FALSE(fs::exists(assets_dir / ".index-1.20.1"));

  // No sizes to add up: the bodies stop the pass once they pass the budget.
  for (auto& [name, obj] : index["objects"].items()) obj.erase("size");
  fs::remove_all(assets_dir);
  serve_index(index);
  cfg.parallel = 1;
  EXPECT_EQ(pass(), std::unexpected(std::string(kTooLarge)));
  EXPECT_LT(object_requests(), 30u);
  EXPECT_FALSE(fs::exists(assets_dir / ".index-1.20.1"));
}

TEST(AssetList, MissingOrWrongLength) {
  test::TempDir tmp;
  const fs::path objects = tmp.path() / "objects";
  const std::string a(40, 'a'), b(40, 'b'), c(40, 'c'), d(40, 'd');
  test::write_file(objects / "aa" / a, "12345");  // right length: present
  test::write_file(objects / "bb" / b, "123");    // wrong length: missing
  test::write_file(objects / "cc" / c, "any");    // size 0 / not whole: any length will do
  const std::string e(40, 'e'), f(40, 'f');
  test::write_file(objects / "ee" / e, "1234");   // one of its two sizes: present
  test::write_file(objects / "ff" / f, "12");     // none of them: missing, bounded by the larger
  const auto index = nlohmann::json::parse(R"({"objects":{
    "a":{"hash":")" + a + R"(","size":5}, "b":{"hash":")" + b + R"(","size":5},
    "c1":{"hash":")" + c + R"(","size":0}, "c2":{"hash":")" + c + R"(","size":12.5},
    "d":{"hash":")" + d + R"(","size":-3}, "f1":{"hash":")" + f + R"(","size":9},
    "e1":{"hash":")" + e + R"(","size":9}, "e2":{"hash":")" + e + R"(","size":4},
    "f2":{"hash":")" + f + R"(","size":3}, "f3":{"hash":")" + f + R"(","size":9}}})");
  auto assets = platform::OwnedFolder::open(tmp.path(), false, platform::FolderLinks::followed);
  ASSERT_TRUE(assets) << assets.error();
  const auto missing = game::list_missing_assets(*assets, index);
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_EQ(*missing, (std::vector<game::AssetObject>{{b, 5}, {d, 0}, {f, 9}}));
  EXPECT_EQ(game::list_missing_assets(*assets, nlohmann::json::parse(R"({"objects":[]})")),
            std::vector<game::AssetObject>{});
}

}  // namespace

// The launch injects the function itself.
static_assert(std::is_constructible_v<vella::game::DownloadGameAssets, decltype(&vella::game::download_game_assets)>);
