// A storage host that a download or the build manifest is redirected to answers with a
// redirect back to the API host, in every head form and host spelling that a second
// reading of the reply would get wrong: the API host never sees the token again.

#include "fetch_fixture.hpp"
#include "platform/http/http_client.hpp"
#include "support/raw_server.hpp"
#include "support/redirect_forms.hpp"

namespace vella::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST_F(FetchTest, StorageNeverSendsTheTokenBackToTheApiHost) {
  Utf8Locale locale;
  RawServer storage;
  const PackFile f{"mods/a.jar", "a"};
  // The API host's own path serves the file's very bytes: only the token tells the hops apart.
  primary.set("GET", "/api/secret-x", body_reply(f.body));
  primary.set("GET", "/api/ping", body_reply(""));
  Reply away{.status = 302};
  away.headers = {{"Location", storage.url("/hop")}};
  primary.set("GET", "/download/" + f.path, away);
  primary.set("GET", "/api/client/catalog/packs/pack/files", away);
  const json diff_args{{"packId", "pack"}, {"knownHashes", json::object()}, {"checkedPaths", json::array()},
                       {"enabledOptional", json::array()}, {"token", "secret"}, {"forceUpdate", json::array()}};
  const auto client = http::Client::create();

  for (const auto& spelling : kSpellings) {
    if (!spelling.plain && !libcurl_converts_idn()) continue;
    // The spelling reaches the API host here, or the rows below would prove nothing.
    primary.clear_log();
    const auto ping = client->send({.url = spelled_url(spelling, primary.port(), "/api/ping"), .timeout = 10s});
    ASSERT_TRUE(ping && primary.count("/api/ping") == 1) << spelling.name;
    for (const auto& form : kHeadForms) {
      // Other plain spellings meet every form in the client's own table; here each refused
      // row costs the fetch's retries, so they come in the plain form only.
      if (spelling.plain && std::string_view(spelling.host) != "127.0.0.1" && &form != &kHeadForms[0]) continue;
      SCOPED_TRACE(std::string(form.name) + ", " + spelling.name);
      const std::string back = redirect_head(form, spelled_url(spelling, primary.port(), "/api/secret-x"));
      storage.set_reply([back](const RawRequest&) { return back; });
      storage.clear_log();
      primary.clear_log();
      std::filesystem::remove_all(pack_dir());

      const auto fetched = fetch(json::array({f.item()}), "secret");
      const auto diff = harness->call("build_diff", diff_args, 60s);
      ASSERT_TRUE(diff.reply.has_value());

      EXPECT_GE(storage.requests().size(), 2u);
      for (const auto& seen : storage.requests()) EXPECT_FALSE(seen.has_header("authorization"));
      for (const auto& seen : primary.requests_to("/api/secret-x")) {
        EXPECT_FALSE(seen.has_header("authorization"));
        EXPECT_FALSE(seen.has_header("cookie"));
      }
      if (spelling.plain) {
        // Back on the first origin by its own name: refused.
        EXPECT_FALSE(fetched.has_value());
        EXPECT_EQ(primary.count("/api/secret-x"), 0u);
      } else {
        // Another name for all the client can tell: followed without the token, and the
        // bytes are still judged by their digest.
        EXPECT_TRUE(fetched.has_value()) << fetched.error();
        EXPECT_EQ(primary.count("/api/secret-x"), 2u);
      }
    }
  }
}

}  // namespace
}  // namespace vella::test
