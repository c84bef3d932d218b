// account_check: the token is kept whatever the outcome; the server's verdict becomes
// the account record, "unauthorized", "server-unavailable: HTTP n" or "network: …".

#include "support/api_commands.hpp"
#include "support/ports.hpp"

#include <gtest/gtest.h>

namespace vella {
namespace {

using nlohmann::json;
using test::outcome;

constexpr const char* kWhoami = "/api/client/account/whoami";

TEST(SessionCheck, StatusAndBodyDecideTheAnswer) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {200, R"({"username":"u","uuid":"i","coins":3,"is_admin":true,"zeta":1,"alpha":[2]})",
       R"(ok:{"alpha":[2],"coins":3,"is_admin":true,"username":"u","uuid":"i","zeta":1})"},
      {200, R"({"a":1,"a":2})", R"(ok:{"a":2})"},
      {200, "[1,2]", "ok:[1,2]"},
      {200, "7", "ok:7"},
      {200, R"("x")", R"(ok:"x")"},
      {200, "null", "ok:null"},
      {200, "<html></html>", "err:error decoding response body"},
      {200, "", "err:error decoding response body"},
      {401, R"({"error":"whatever"})", "err:unauthorized"},
      {403, "<html>", "err:unauthorized"},
      {400, "{}", "err:server-unavailable: HTTP 400"},
      {402, "{}", "err:server-unavailable: HTTP 402"},
      {500, R"({"error":"db down"})", "err:server-unavailable: HTTP 500"},
  };
  test::ApiCommands t;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    t.api.set("GET", kWhoami, test::Reply{.status = c.status, .body = c.body});
    t.set_token("old");
    const std::string token = "tok-" + std::to_string(++n);
    EXPECT_EQ(outcome(t.call("account_check", {{"token", token}})), c.expected);
    // Kept even when the server refused it.
    EXPECT_EQ(t.token(), token);
    EXPECT_EQ(t.api.requests_to(kWhoami).back().header("authorization"), "Bearer " + token);
  }
}

TEST(SessionCheck, RefusalIsJudgedByItsStatusWhateverItsBody) {
  struct Case {
    test::Reply reply;
    std::string expected;
  };
  const std::string refusal = R"({"error":"token expired"})";
  const Case cases[] = {
      {{.status = 401, .body = refusal, .truncate_at = 5}, "err:unauthorized"},
      {{.status = 403, .body = refusal, .truncate_at = 0}, "err:unauthorized"},
      // Past the reply ceiling, never ending.
      {{.status = 401, .flood = test::Reply::kEndless}, "err:unauthorized"},
      {{.status = 403, .flood = 20u << 20, .flood_length = true}, "err:unauthorized"},
      {{.status = 502, .body = refusal, .truncate_at = 3}, "err:server-unavailable: HTTP 502"},
      // A good status still needs its whole body.
      {{.status = 200, .body = refusal, .truncate_at = 5}, "err:error decoding response body"},
  };
  test::ApiCommands t;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    t.api.set("GET", kWhoami, c.reply);
    EXPECT_EQ(outcome(t.call("account_check", {{"token", "tk"}})), c.expected);
  }
}

TEST(SessionCheck, DeepNestingIsRefusedNotFollowed) {
  test::ApiCommands t;
  t.api.set("GET", kWhoami, test::Reply{.status = 200, .body = std::string(5000, '[') + std::string(5000, ']')});
  EXPECT_EQ(outcome(t.call("account_check", {{"token", "x"}})),
            "err:error decoding response body: recursion limit exceeded");
}

TEST(SessionCheck, EmptyTokenIsSentAndKept) {
  test::ApiCommands t;
  t.api.set_json("GET", kWhoami, 200, {{"username", "u"}});
  t.set_token("old");
  ASSERT_TRUE(t.call("account_check", {{"token", ""}}));
  EXPECT_EQ(t.token(), "");
  // The fake's parser drops the trailing blank of "Bearer ".
  EXPECT_EQ(t.api.requests_to(kWhoami).at(0).header("authorization"), "Bearer");
}

TEST(SessionCheck, TokenThatCannotBeAHeaderIsSentNowhere) {
  test::ApiCommands t;
  t.api.set_json("GET", kWhoami, 200, {{"username", "u"}});
  const auto got = t.call("account_check", {{"token", "a\nX-Injected: 1"}});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("network: ")) << got.error();
  EXPECT_EQ(t.api.count(kWhoami), 0u);
  EXPECT_EQ(t.token(), "a\nX-Injected: 1");
}

TEST(SessionCheck, NoConnectionIsANetworkFailure) {
  test::ApiCommands t;
  const std::string base = "http://127.0.0.1:" + std::to_string(test::closed_port());
  t.point_at(base);
  EXPECT_EQ(outcome(t.call("account_check", {{"token", "t"}})),
            "err:network: error sending request for url (" + base + kWhoami + ")");
  EXPECT_EQ(t.token(), "t");
}

}  // namespace
}  // namespace vella
