// The build manifest: one source's reply table, the walk over several sources with
// the automatic mirror choice, and the path lists read out of the document.

#include "sync/build_manifest.hpp"

#include "core/app_core.hpp"
#include "core/prefs.hpp"
#include "net/mirror_table.hpp"
#include "support/command_env.hpp"
#include "support/fake_routes.hpp"

#include <gtest/gtest.h>

namespace vella::sync {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The same manifest route as the command tests, served here by `primary`, `m1`, `m2` or other
// fakes.
constexpr const char* kFilesPath = "/api/client/catalog/packs/techno/files";

// Builds a core against `primary` and, when `with_mirrors` is set, two listed mirrors served by
// `m1` and `m2`. Each test sets `with_mirrors` before calling `make_core`.
class ManifestTest : public ::testing::Test {
 protected:
  core::AppCore make_core() {
    core::CoreOptions options;
    options.machine_id = [] { return std::string(64, 'f'); };
    // The core's API base is the primary fake.
    core::AppCore core = core::build_app_core(primary.base_url(), options);
    // Mirrors known, chosen a moment ago: the source choice asks nothing.
    if (with_mirrors) {
      // The list names the hosts of `m1` and `m2`.
      net::apply_mirror_list(core.mirror_table,
                             json{{"hosts", {test::host(m1.base_url()), test::host(m2.base_url())}}});
      core.mirror_table.refreshed_at = core.now();
      // `m1` is the automatic choice; the walk test checks when this value is kept or dropped.
      core.mirror_table.auto_choice = net::AutoChoice{m1.base_url(), core.now()};
    }
    return core;
  }

  test::FakeApi primary, m1, m2;
  test::CommandEnv env{primary.base_url()};
  bool with_mirrors = false;
  // Time limits passed to every fetch_build_manifest call here.
  net::MirrorTimeouts timeouts{.list = 20s, .release = 20s, .resolve = 10s, .connect = 10s};
};

// One source and no mirrors, with the reply varied through the table below.
TEST_F(ManifestTest, OneSourceReplies) {
  test::serve_mirror_list(primary, {});
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: success
  };
  const std::string m = "Сервер не отдал манифест сборки (HTTP ";
  // The cases show the rules. A non-2xx status fails even when the body has `entries`, as the 500
  // case shows. A 404 whose `error` is not a string falls back to the no-list text. An empty
  // `error` string leaves nothing after "): ". A body that is not JSON, or that nests too deeply,
  // gives a decoding error instead of the manifest text.
  const Case cases[] = {
      {200, R"({"entries":[]})", ""},
      {200, R"({"entries":[{"path":"a"}],"checked_paths":["mods"]})", ""},
      {200, R"({})", m + "200): нет списка файлов"},
      {200, R"({"entries":{}})", m + "200): нет списка файлов"},
      {200, R"({"entries":null})", m + "200): нет списка файлов"},
      {200, R"([{"entries":[]}])", m + "200): нет списка файлов"},
      {404, R"({"error":"pack not found"})", m + "404): pack not found"},
      {404, R"({"error":5})", m + "404): нет списка файлов"},
      {403, R"({"error":""})", m + "403): "},
      {500, R"({"entries":[]})", m + "500): нет списка файлов"},
      {502, "<html>bad gateway</html>", "error decoding response body"},
      {200, "", "error decoding response body"},
      {200, std::string(200, '[') + std::string(200, ']'), "error decoding response body: recursion limit exceeded"},
  };
  // One core is reused across all cases; each case replaces only the route's reply.
  core::AppCore core = make_core();
  for (const auto& c : cases) {
    primary.set("GET", kFilesPath, test::reply(c.status, c.body));
    // An empty token, for pack "techno".
    auto got = fetch_build_manifest(core, "techno", "", timeouts);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.body << " -> " << got.error();
      // On success the manifest equals one built straight from the reply body.
      EXPECT_EQ(*got, BuildManifest{json::parse(c.body)});
    } else {
      ASSERT_FALSE(got.has_value()) << c.body;
      EXPECT_EQ(got.error(), c.error) << c.body;
    }
  }
}

TEST_F(ManifestTest, RequestShapeAndBearerOnlyForAToken) {
  test::serve_mirror_list(primary, {});
  // An empty pack id leaves an empty segment in the route: "packs//files".
  primary.set("GET", "/api/client/catalog/packs//files", test::reply(200, R"({"entries":[]})"));
  primary.set("GET", kFilesPath, test::reply(200, R"({"entries":[]})"));
  core::AppCore core = make_core();
  ASSERT_TRUE(fetch_build_manifest(core, "", "", timeouts));  // empty id: sent as is
  ASSERT_TRUE(fetch_build_manifest(core, "techno", "tok", timeouts));
  const auto empty_id = primary.requests_to("/api/client/catalog/packs//files");
  ASSERT_EQ(empty_id.size(), 1u);
  // An empty token sends no authorization header.
  EXPECT_FALSE(empty_id[0].has_header("authorization"));
  const auto with_token = primary.requests_to(kFilesPath);
  ASSERT_EQ(with_token.size(), 1u);
  EXPECT_EQ(with_token[0].header("authorization"), "Bearer tok");
}

// The token is for the network's own hosts: its API addresses and the mirrors its list
// names. A mirror the player prefers or VELLA_MIRRORS adds is asked without it.
TEST_F(ManifestTest, TokenGoesOnlyToTheApiAndTheMirrorsTheNetworkLists) {
  test::FakeApi added, own, fallback;
  // A mirror added through the environment, and an API fallback.
  env.env().set("VELLA_MIRRORS", added.base_url());
  env.env().set("VELLA_API_FALLBACKS", fallback.base_url());
  // Must be set before make_core, which reads it.
  with_mirrors = true;
  core::AppCore core = make_core();
  core::Prefs prefs = core::load_prefs(core);
  // The player's preferred download mirror is stored in prefs.
  prefs.download_mirror = own.base_url();
  ASSERT_TRUE(core::store_prefs(core, prefs));
  // Every source except the API fallback answers 404, so the walk reaches the last source and each
  // source is asked once.
  for (test::FakeApi* api : {&own, &added, &m1, &m2, &primary}) api->set("GET", kFilesPath, test::reply(404, "{}"));
  fallback.set("GET", kFilesPath, test::reply(200, R"({"entries":[]})"));
  auto got = fetch_build_manifest(core, "techno", "tok", timeouts);
  ASSERT_TRUE(got.has_value()) << got.error();
  const struct {
    const char* name;
    test::FakeApi* api;
    bool token;
  } expected[] = {{"preferred", &own, false}, {"added", &added, false}, {"listed 1", &m1, true},
                  {"listed 2", &m2, true},    {"api", &primary, true},  {"api fallback", &fallback, true}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const auto seen = e.api->requests_to(kFilesPath);
    ASSERT_EQ(seen.size(), 1u);
    // Only the listed mirrors and the API addresses receive "Bearer tok"; the preferred and the
    // added mirror get no header.
    EXPECT_EQ(seen[0].header("authorization"), e.token ? std::optional<std::string>("Bearer tok") : std::nullopt);
  }
}

// A source may hand the manifest out from storage on another host: it arrives from
// there, and that host never sees the token.
TEST_F(ManifestTest, RedirectToStorageElsewhereArrivesWithoutTheToken) {
  test::serve_mirror_list(primary, {});
  test::FakeApi storage;
  storage.set("GET", "/manifests/techno.json", test::reply(200, R"({"entries":[{"path":"a"}]})"));
  // A 302 whose Location points at the storage fake.
  test::Reply away{.status = 302};
  away.headers = {{"Location", storage.url("/manifests/techno.json")}};
  primary.set("GET", kFilesPath, away);
  core::AppCore core = make_core();
  auto got = fetch_build_manifest(core, "techno", "tok", timeouts);
  ASSERT_TRUE(got.has_value()) << got.error();
  // The manifest comes from the storage body, not from the redirect reply.
  EXPECT_EQ(*got, BuildManifest{json::parse(R"({"entries":[{"path":"a"}]})")});
  const auto seen = storage.requests_to("/manifests/techno.json");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].has_header("authorization"));
  // The first hop, on the API itself, did carry the token.
  EXPECT_EQ(primary.requests_to(kFilesPath).at(0).header("authorization"), "Bearer tok");
}

TEST_F(ManifestTest, NextSourceAfterAFailureAndTheAutomaticChoice) {
  with_mirrors = true;
  struct Case {
    std::string name;
    std::string preference;  // stored download mirror
    test::Reply m1_reply, m2_reply, primary_reply;
    std::string expect_from;  // which fake's body wins; "" = all fail
    bool auto_kept;
  };
  // Each source's success body names the source as its one entry path, so `entries().at(0).path`
  // shows which source won.
  const auto ok = [](const std::string& tag) { return test::reply(200, json{{"entries", {{{"path", tag}}}}}.dump()); };
  const auto bad = [](int status, const std::string& err) { return test::reply(status, json{{"error", err}}.dump()); };
  const Case cases[] = {
      // The automatic choice (m1) leads and fails: forgotten, m2 answers.
      {"auto fails", "", bad(404, "m1 down"), ok("m2"), ok("primary"), "m2", false},
      // The automatic choice answers: kept.
      {"auto answers", "", ok("m1"), ok("m2"), ok("primary"), "m1", true},
      // A preference (m2) leads and fails; the automatic choice answers next and stays.
      {"preference fails", "M2", ok("m1"), bad(500, "m2 down"), ok("primary"), "m1", true},
      // The automatic choice fails in second place behind a preference: forgotten all the same.
      {"auto fails second", "M2", bad(503, "m1 down"), bad(500, "m2 down"), ok("primary"), "primary", false},
      // Everything fails: the last source's error.
      {"all fail", "", bad(404, "m1 down"), bad(404, "m2 down"), bad(410, "gone"), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh core per case, so every case starts with `m1` as the automatic choice.
    core::AppCore core = make_core();
    core::Prefs prefs = core::load_prefs(core);
    // "M2" stands for m2's address; an empty string stores no preference.
    prefs.download_mirror = c.preference == "M2" ? m2.base_url() : "";
    ASSERT_TRUE(core::store_prefs(core, prefs));
    m1.set("GET", kFilesPath, c.m1_reply);
    m2.set("GET", kFilesPath, c.m2_reply);
    primary.set("GET", kFilesPath, c.primary_reply);
    auto got = fetch_build_manifest(core, "techno", "tok", timeouts);
    if (c.expect_from.empty()) {
      ASSERT_FALSE(got.has_value());
      // When all sources fail, the primary's 410 error is reported, since it was asked last.
      EXPECT_EQ(got.error(), "Сервер не отдал манифест сборки (HTTP 410): gone");
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->entries().at(0).path, c.expect_from);
    }
    // The automatic choice survives only when `m1` answered.
    EXPECT_EQ(core.mirror_table.auto_choice.has_value(), c.auto_kept);
  }
}

// Shows how each entry member reads when it is missing or of the wrong type.
TEST(ManifestEntries, FallbacksForMissingAndMistypedMembers) {
  BuildManifest m{json::parse(R"({"entries":[
    {"path":"mods/a.jar","sha256":"AB","extra":true,"bytes":12,"url":"/download/x","label":" A ","about":"d"},
    {"path":5,"sha256":null,"extra":"true","bytes":-5,"url":7,"label":3},
    {"extra":1,"bytes":2.5},
    {"bytes":18446744073709551615},
    "not an object"
  ]})")};
  const auto e = m.entries();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].path, "mods/a.jar");
  EXPECT_EQ(e[0].sha256, "AB");
  EXPECT_TRUE(e[0].extra);
  EXPECT_EQ(e[0].bytes, 12u);
  EXPECT_EQ(e[0].url, "/download/x");
  EXPECT_EQ(e[0].label, " A ");
  EXPECT_EQ(e[0].about, "d");
  // A non-string path, a null digest, the string "true" for extra, a negative size, a non-string
  // url and a numeric label all read as empty, false, zero or absent.
  EXPECT_EQ(e[1].path, "");
  EXPECT_EQ(e[1].sha256, "");
  EXPECT_FALSE(e[1].extra);
  EXPECT_EQ(e[1].bytes, 0u);
  EXPECT_EQ(e[1].url, "");
  EXPECT_FALSE(e[1].label.has_value());
  // `extra` must be the JSON value true; 1 is not enough, and a size of 2.5 reads as 0.
  EXPECT_FALSE(e[2].extra);
  EXPECT_EQ(e[2].bytes, 0u);
  // The largest unsigned 64-bit value is kept whole.
  EXPECT_EQ(e[3].bytes, 18446744073709551615u);
  // An entry that is not an object still counts, with every member empty.
  EXPECT_EQ(e[4].path, "");
  EXPECT_TRUE(BuildManifest{json::object()}.entries().empty());
}

// Shows how the path lists are read from the manifest.
TEST(StringListField, Items) {
  const BuildManifest m{json::parse(R"({
    "checked_paths": [" \\mods\\ ", "/config/", "///", "  ", "a/../b", "..x/y", "a/./b", "a//b", 5, null, "\u00a0x\u3000", ["x"]],
    "forced_paths": [1, true]
  })")};
  // Each item is trimmed of blanks, including U+00A0 and U+3000, and of "/" and "\" at both ends.
  // Items that end up empty, like "///" and "  ", are dropped, and so is "a/../b". "..x/y",
  // "a/./b" and "a//b" are kept as they are, and non-strings are skipped.
  EXPECT_EQ(m.checked_paths(), (std::vector<std::string>{"mods", "config", "..x/y", "a/./b", "a//b", "x"}));
  // A list with no usable strings is an empty list, not an absent one.
  EXPECT_EQ(m.forced_paths(), std::vector<std::string>{});
  // A list that is not an array, a missing member, or a top-level array all give nullopt.
  EXPECT_EQ(BuildManifest{json::parse(R"({"checked_paths": {"a": 1}})")}.checked_paths(), std::nullopt);
  EXPECT_EQ(BuildManifest{json::object()}.forced_paths(), std::nullopt);
  EXPECT_EQ(BuildManifest{json::array({json{{"checked_paths", {"a"}}}})}.checked_paths(), std::nullopt);
}

// The reply read in one pass: a member given twice keeps its last value, at the top and
// in an entry, and values nested where a scalar belongs read as fallbacks.
TEST(ManifestReply, OnePassReadingRules) {
  // `has_entries` tells whether `entries` was an array; `error` holds the top-level `error` member
  // when it is a string.
  struct Case {
    std::string body;
    bool has_entries;
    std::vector<std::string> paths;
    std::optional<std::string> error;
  };
  // Duplicates keep their last value, so the second `entries` wins in the first two cases and
  // "path":"b" wins in an entry. An object path and an array entry read as "". `entries` and
  // `error` nested deeper are ignored. A top-level array is still read, but yields no entries.
  const Case cases[] = {
      {R"({"entries":[{"path":"a"}],"entries":5})", false, {}, std::nullopt},
      {R"({"entries":5,"entries":[{"path":"a"},{"path":"b"}]})", true, {"a", "b"}, std::nullopt},
      {R"({"entries":[{"path":"a","path":"b"},{"path":"c","path":{"x":["y"]}}]})", true, {"b", ""}, std::nullopt},
      {R"({"entries":[[{"path":"a"}],{"x":{"entries":[{"path":"no"}]}},{"path":"d"}]})", true, {"", "", "d"},
       std::nullopt},
      {R"({"error":"a","error":"b","nested":{"entries":[{"path":"no"}],"error":"no"}})", false, {}, "b"},
      {R"({"error":"a","error":[1]})", false, {}, std::nullopt},
      {R"([{"entries":[{"path":"a"}]}])", false, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = read_manifest_reply(c.body);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->has_entries, c.has_entries);
    std::vector<std::string> paths;
    for (const auto& e : r->manifest.entries()) paths.push_back(e.path);
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(r->error, c.error);
  }
  // Refused outright: a leading byte-order mark, broken JSON, nesting 200 deep, and text after the
  // document.
  for (const std::string& bad : {std::string("\xEF\xBB\xBF{}"), std::string("{\"entries\":[}"),
                                std::string(200, '[') + std::string(200, ']'), std::string("{} x")}) {
    EXPECT_FALSE(read_manifest_reply(bad)) << bad.substr(0, 20);
  }
  std::string many = R"({"entries":[)";
  // The loop runs kMaxManifestEntries + 1 times, one value over the limit, and the last ","
  // becomes "]".
  for (std::size_t i = 0; i <= kMaxManifestEntries; ++i) many += "0,";
  many.back() = ']';
  many += "}";
  EXPECT_EQ(read_manifest_reply(many).error(), "too many values");
}

}  // namespace
}  // namespace vella::sync
