// The mirror table: normal form, entries, VELLA_MIRRORS, the list from the server
// and its cache file.

#include "net/mirror_table.hpp"
#include "platform/http/http_client.hpp"
#include "support/command_env.hpp"
#include "support/console_capture.hpp"
#include "support/fake_routes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace vella::net {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Flattens a table to its mirror addresses in order, so one comparison checks order, dropped
// entries and duplicates at once.
std::vector<std::string> urls(const MirrorState& t) {
  std::vector<std::string> out;
  for (const auto& e : t.mirrors) out.push_back(e.url);
  return out;
}

// Binary mode keeps the file's bytes exactly as written, so the cache text can be compared
// character for character.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(NormalizeMirrorUrl, Cases) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  https://m.example/  ", "https://m.example"},
      {"\u00A0https://m.example\u3000", "https://m.example"},
      {"https://m.example/download", "https://m.example"},
      {"https://m.example/download/", "https://m.example"},
      {"https://m.example/download///", "https://m.example"},
      {"https://m.example/files/download/download", "https://m.example/files/download"},
      {"https://m.example//download//", "https://m.example"},
      {"https://m.example/Download", "https://m.example/Download"},
      {"https://m.example///", "https://m.example"},
      {"HTTPS://M.Example/Path", "HTTPS://M.Example/Path"},
      {"///", ""},
      {"", ""},
      {"/download", ""},
  };
  // Streaming the input into the failure message names the case that failed.
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_mirror_url(in), out) << in;
}

TEST(AddMirror, RefusesWhatIsNotANewWebAddress) {
  // The table starts with only the primary, named "P", so duplicates of it can be tested.
  MirrorState t = MirrorState{"http://primary", {{"http://primary", "P", "", ""}}, {}, {}, {}, {}};
  add_mirror(t, "", std::nullopt, "", "");
  // Refused in turn: an empty address, a non-http scheme, an upper-case scheme, a scheme with one
  // slash, and the primary again once its trailing slash is trimmed.
  add_mirror(t, "ftp://m.example", std::nullopt, "", "");
  add_mirror(t, "HTTP://m.example", std::nullopt, "", "");
  add_mirror(t, "http:/m.example", std::nullopt, "", "");
  add_mirror(t, "http://primary/", std::nullopt, "", "");
  add_mirror(t, "https://a.example/x", "A", "de", "eu");
  add_mirror(t, "https://a.example/x//", "Again", "", "");
  add_mirror(t, "https://a.example/x/download", "Again", "", "");
  EXPECT_EQ(urls(t), (std::vector<std::string>{"http://primary", "https://a.example/x"}));
  EXPECT_EQ(t.mirrors[1].name, "A");
  EXPECT_EQ(t.mirrors[1].country, "de");
  EXPECT_EQ(t.mirrors[1].zone, "eu");
}

// Without a given name, the name is the address with its scheme and trailing slash removed. The
// port and path are kept, and the name stops before a second "://". So an address nested in the
// query ends as "…?u=http". The table here starts empty, with no primary entry.
TEST(AddMirror, DerivedName) {
  MirrorState t;
  add_mirror(t, "https://cdn.example:8443/files/", std::nullopt, "", "");
  add_mirror(t, "http://a.example/go?u=http://b.example", std::nullopt, "", "");
  ASSERT_EQ(t.mirrors.size(), 2u);
  EXPECT_EQ(t.mirrors[0].name, "cdn.example:8443/files");
  EXPECT_EQ(t.mirrors[1].name, "a.example/go?u=http");
}

// The fixture's clock moves only when advance() is called: now() is a fixed start plus an atomic
// millisecond offset. This lets the refresh interval be crossed without real waiting.
class MirrorTableTest : public ::testing::Test {
 protected:
  core::MonoTime now() const { return start_ + std::chrono::milliseconds(offset_ms_.load()); }
  void advance(std::chrono::milliseconds d) { offset_ms_ += d.count(); }
  core::NowFn clock() {
    return [this] { return now(); };
  }

  test::FakeApi primary;
  // Declared after primary because members initialise in declaration order, and env needs the fake
  // server's address.
  test::CommandEnv env{primary.base_url()};
  http::ClientPtr client = http::Client::create();
  core::MonoTime start_ = core::MonoClock::now();
  std::atomic<long long> offset_ms_{0};
  // Generous: only the hanging source waits for a limit, and it sets its own.
  MirrorTimeouts timeouts{.list = 20s, .release = 20s, .resolve = 10s, .connect = 10s};
};

TEST_F(MirrorTableTest, EnvironmentMirrorsStandAfterThePrimary) {
  // The list is comma-separated. The blank item and the ftp item are skipped, "/download" is
  // trimmed from e2, and the second e1 is a duplicate. That leaves two mirrors after the primary,
  // whose own trailing slash is trimmed.
  env.env().set("VELLA_MIRRORS", "https://e1.example/, ,https://e2.example/download,ftp://x,https://e1.example");
  MirrorState t = build_mirror_state(primary.base_url() + "/");
  EXPECT_EQ(t.primary_url, primary.base_url());
  EXPECT_EQ(urls(t), (std::vector<std::string>{primary.base_url(), "https://e1.example", "https://e2.example"}));
  // With no name from a server list, the primary carries the built-in name that the code checks
  // again after a blank "primary" name and after an unusable cache.
  EXPECT_EQ(t.mirrors[0].name, "Основной сервер");
  EXPECT_EQ(t.mirrors[1].name, "e1.example");

  // A server host that VELLA_MIRRORS also names keeps the derived name.
  apply_mirror_list(t, json{{"hosts", {test::host("https://m1.example", "M1", "fi", "eu"),
                                       test::host("https://e2.example", "Server name", "se")}}});
  // m1 is appended after the environment mirrors. e2 is not added a second time.
  EXPECT_EQ(urls(t), (std::vector<std::string>{primary.base_url(), "https://e1.example", "https://e2.example",
                                               "https://m1.example"}));
  // The existing e2 entry keeps its derived name and empty country. The server's name and "se" are
  // not merged into it.
  EXPECT_EQ(t.mirrors[2].name, "e2.example");
  EXPECT_EQ(t.mirrors[2].country, "");
}

TEST_F(MirrorTableTest, ApplyListReadsTheServersFields) {
  MirrorState t = build_mirror_state(primary.base_url());
  // Fields are trimmed. Entries are skipped when the url is not a string, the url is blank, the
  // entry is not an object, or the url normalises to an address already listed (m1 via
  // "/download"). A blank name, or a name that is not a string, falls back to the derived name. A
  // zone that is not a string becomes empty.
  apply_mirror_list(t, json{{"primary", {{"name", "  Main  "}, {"country", " ru "}, {"zone", "eu"}}},
                            {"hosts",
                             {test::host(" https://m1.example/ ", " One ", " fi ", " eu "),
                              json{{"url", "https://m2.example"}, {"name", "   "}},
                              json{{"url", 5}},
                              json{{"url", "   "}},
                              json("https://not-an-object.example"),
                              json{{"url", "https://m1.example/download"}, {"name", "dup"}},
                              json{{"url", "https://m3.example"}, {"name", 7}, {"zone", 1}}}}});
  ASSERT_EQ(urls(t), (std::vector<std::string>{primary.base_url(), "https://m1.example", "https://m2.example",
                                               "https://m3.example"}));
  EXPECT_EQ(t.mirrors[0].name, "Main");
  EXPECT_EQ(t.mirrors[0].country, "ru");
  // The primary takes its name and country from "primary", but its zone stays empty even though
  // "eu" is given.
  EXPECT_EQ(t.mirrors[0].zone, "");
  EXPECT_EQ(t.mirrors[1].name, "One");
  EXPECT_EQ(t.mirrors[1].country, "fi");
  EXPECT_EQ(t.mirrors[1].zone, "eu");
  EXPECT_EQ(t.mirrors[2].name, "m2.example");
  EXPECT_EQ(t.mirrors[3].name, "m3.example");
  EXPECT_EQ(t.mirrors[3].zone, "");

  // A blank primary name restores the built-in name. The empty hosts array also empties the mirror
  // list, leaving just the primary.
  apply_mirror_list(t, json{{"primary", {{"name", " "}}}, {"hosts", json::array()}});
  EXPECT_EQ(t.mirrors[0].name, "Основной сервер");
}

TEST_F(MirrorTableTest, ApplyListForgetsAnUnlistedAutomaticChoice) {
  MirrorState t = build_mirror_state(primary.base_url());
  apply_mirror_list(t, json{{"hosts", {test::host("https://m1.example")}}});
  t.auto_choice = AutoChoice{"https://m1.example", now()};
  // The new list names m1 with a trailing slash, which normalises to the chosen address, so the
  // choice survives. The empty list that follows drops m1 and the choice with it.
  apply_mirror_list(t, json{{"hosts", {test::host("https://m1.example/")}}});
  EXPECT_TRUE(t.auto_choice.has_value());
  apply_mirror_list(t, json{{"hosts", json::array()}});
  EXPECT_FALSE(t.auto_choice.has_value());
  EXPECT_EQ(urls(t), (std::vector<std::string>{primary.base_url()}));

  t.auto_choice = AutoChoice{primary.base_url(), now()};
  apply_mirror_list(t, json{{"hosts", json::array()}});
  EXPECT_TRUE(t.auto_choice.has_value());  // the primary is always listed

  // Not a mirror list: nothing changes.
  apply_mirror_list(t, json{{"hosts", json::object()}});
  apply_mirror_list(t, json{{"mirrors", json::array()}});
  apply_mirror_list(t, json::array());
  EXPECT_TRUE(t.auto_choice.has_value());
}

TEST_F(MirrorTableTest, RefreshAcceptsTheFirstListAndCachesItCompact) {
  const fs::path cache = env.data_dir() / "mirrors.json";
  fs::create_directories(env.data_dir());
  MirrorState t = build_mirror_state(primary.base_url());
  // Even with no file to read, the path is remembered. The refresh below writes its cache there.
  load_mirror_cache(t, cache);  // none yet
  EXPECT_EQ(t.cache_path, cache);

  // An error status whose body holds a "hosts" array counts like a success.
  primary.set_json("GET", test::kMirrorsPath, 503,
                   json{{"hosts", {test::host("https://m1.example", "M1")}}, {"extra", {{"b", 1}, {"a", 2}}}});
  refresh_mirror_list(t, client, false, clock(), timeouts);
  EXPECT_EQ(urls(t), (std::vector<std::string>{primary.base_url(), "https://m1.example"}));
  EXPECT_EQ(read(cache), R"({"extra":{"a":2,"b":1},"hosts":[{"name":"M1","url":"https://m1.example"}]})");
  ASSERT_TRUE(t.refreshed_at.has_value());
  // refreshed_at comes from the injected clock, not the system clock.
  EXPECT_EQ(*t.refreshed_at, now());
  EXPECT_EQ(primary.count(test::kMirrorsPath), 1u);
  EXPECT_FALSE(primary.requests_to(test::kMirrorsPath)[0].has_header("authorization"));

  // The next start reads the cache.
  MirrorState next = build_mirror_state(primary.base_url());
  load_mirror_cache(next, cache);
  EXPECT_EQ(urls(next), urls(t));
  // A table read from cache has no refreshed_at, so the first refresh after a start still asks the
  // server.
  EXPECT_FALSE(next.refreshed_at.has_value());
}

TEST_F(MirrorTableTest, RefreshWaits600SecondsUnlessForced) {
  test::serve_mirror_list(primary, {test::host("https://m1.example")});
  MirrorState t = build_mirror_state(primary.base_url());
  refresh_mirror_list(t, client, false, clock(), timeouts);
  // At 599 999 ms the list is still fresh, so this call sends no request. A forced refresh asks
  // anyway, and 600 s after it a plain call asks again.
  advance(599'999ms);
  refresh_mirror_list(t, client, false, clock(), timeouts);
  EXPECT_EQ(primary.count(test::kMirrorsPath), 1u);
  refresh_mirror_list(t, client, true, clock(), timeouts);
  EXPECT_EQ(primary.count(test::kMirrorsPath), 2u);
  advance(600s);
  refresh_mirror_list(t, client, false, clock(), timeouts);
  EXPECT_EQ(primary.count(test::kMirrorsPath), 3u);
}

TEST_F(MirrorTableTest, RefreshFallsBackToOtherApiAddresses) {
  test::FakeApi second;
  test::serve_mirror_list(second, {test::host("https://m2.example")});
  // A 200 reply with "mirrors" instead of "hosts" fails, so the refresh goes on to the next API
  // address.
  primary.set("GET", test::kMirrorsPath, test::reply(200, R"({"mirrors":[]})"));
  MirrorState t = build_mirror_state(primary.base_url());
  // The primary again among the API addresses is not asked twice.
  set_mirror_api_bases(t, {primary.base_url() + "/", primary.base_url(), second.base_url() + "/download"});
  // Entries are normalised ("/" and "/download" trimmed), but the duplicate stays in the stored
  // list.
  EXPECT_EQ(t.api_bases, (std::vector<std::string>{primary.base_url(), primary.base_url(), second.base_url()}));
  refresh_mirror_list(t, client, false, clock(), timeouts);
  EXPECT_EQ(primary.count(test::kMirrorsPath), 1u);
  EXPECT_EQ(second.count(test::kMirrorsPath), 1u);
  EXPECT_EQ(urls(t), (std::vector<std::string>{primary.base_url(), "https://m2.example"}));
}

TEST_F(MirrorTableTest, ASourceStreamingForeverIsPassedOver) {
  test::FakeApi second;
  test::serve_mirror_list(second, {test::host("https://m2.example")});
  // The body opens a string and never ends. The refresh returns in under 10 s of real time with a
  // 20 s list limit, so that limit is not what ends it.
  test::Reply endless{.status = 200, .body = R"({"hosts":[")"};
  endless.flood = test::Reply::kEndless;
  primary.set("GET", test::kMirrorsPath, endless);
  MirrorState t = build_mirror_state(primary.base_url());
  set_mirror_api_bases(t, {second.base_url()});
  const auto t0 = std::chrono::steady_clock::now();
  refresh_mirror_list(t, client, false, clock(), timeouts);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(second.count(test::kMirrorsPath), 1u);
  EXPECT_EQ(urls(t), (std::vector<std::string>{primary.base_url(), "https://m2.example"}));
}

TEST_F(MirrorTableTest, FailedRefreshKeepsTheTableAndAsksAgainNextTime) {
  MirrorState t = build_mirror_state(primary.base_url());
  apply_mirror_list(t, json{{"hosts", {test::host("https://m1.example")}}});
  fs::create_directories(env.data_dir());
  t.cache_path = env.data_dir() / "mirrors.json";
  // A hosts object, non-JSON text, and a top-level array each fail. Because refreshed_at stays
  // unset, every plain call asks again, three requests in all. The table and the absent cache file
  // are untouched.
  for (const test::Reply& r : {test::reply(200, R"({"hosts":{}})"), test::reply(200, "not json"),
                               test::reply(200, "[]")}) {
    primary.set("GET", test::kMirrorsPath, r);
    refresh_mirror_list(t, client, false, clock(), timeouts);
  }
  EXPECT_EQ(primary.count(test::kMirrorsPath), 3u);
  EXPECT_EQ(urls(t), (std::vector<std::string>{primary.base_url(), "https://m1.example"}));
  EXPECT_FALSE(t.refreshed_at.has_value());
  EXPECT_FALSE(fs::exists(*t.cache_path));

  // A source that never answers costs its time limit, then the next one is asked.
  test::FakeApi second;
  // An empty hosts array is a valid list. Accepting it shrinks the table to the primary and writes
  // {"hosts":[]} to the cache.
  test::serve_mirror_list(second, {});
  primary.set("GET", test::kMirrorsPath, test::hanging_reply());
  set_mirror_api_bases(t, {second.base_url()});
  // Short, yet long enough for the answering source on a loaded machine.
  MirrorTimeouts quick = timeouts;
  quick.list = 5s;
  refresh_mirror_list(t, client, false, clock(), quick);
  EXPECT_EQ(second.count(test::kMirrorsPath), 1u);
  EXPECT_EQ(urls(t), (std::vector<std::string>{primary.base_url()}));
  EXPECT_EQ(read(*t.cache_path), R"({"hosts":[]})");
}

TEST_F(MirrorTableTest, FailedRefreshSaysSoOnTheConsole) {
  // A 404 whose body has no hosts array fails.
  primary.set("GET", test::kMirrorsPath, test::reply(404, "{}"));
  MirrorState t = build_mirror_state(primary.base_url());
  apply_mirror_list(t, json{{"hosts", {test::host("https://m1.example"), test::host("https://m2.example")}}});
  const std::string out = test::capture_console([&] { refresh_mirror_list(t, client, true, clock(), timeouts); }).out;
  // The count is 2: only m1 and m2 are counted, not the primary.
  EXPECT_EQ(out, "[mirror] cdn-nodes unavailable, using 2 known mirror(s)\n");
}

TEST_F(MirrorTableTest, UnusableCacheChangesNothing) {
  const fs::path cache = env.data_dir() / "mirrors.json";
  fs::create_directories(env.data_dir());
  // Empty text, truncated JSON, hosts as an object, and no hosts key each leave the table as
  // built. The cache path is still recorded.
  for (const char* text : {"", "{", R"({"hosts":{}})", R"({"primary":{"name":"X"}})"}) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load.
    std::ofstream(cache, std::ios::trunc) << text;
    MirrorState t = build_mirror_state(primary.base_url());
    load_mirror_cache(t, cache);
    EXPECT_EQ(urls(t), (std::vector<std::string>{primary.base_url()})) << text;
    EXPECT_EQ(t.mirrors[0].name, "Основной сервер");
    EXPECT_EQ(t.cache_path, cache);
  }
}

}  // namespace
}  // namespace vella::net
