// The Telegram hand-off: the strict TgHandoff record of a begin, the waits passed
// through, and the two different refusal rules.

#include "support/api_commands.hpp"
#include "support/ports.hpp"

#include <gtest/gtest.h>

namespace vella {
namespace {

using nlohmann::json;
using test::outcome;

constexpr const char* kBegin = "/api/client/account/telegram/begin";
constexpr const char* kWait = "/api/client/account/telegram/wait";

TEST(Telegram, BeginReadsTheHandoffStrictly) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const std::string ok = R"(ok:{"deep_link":"tg://x","expires_in":180,"session_token":"s"})";
  const Case cases[] = {
      {200, R"({"session_token":"s","deep_link":"tg://x","expires_in":180,"extra":1})", ok},
      {200, R"(["s","tg://x",180])", ok},
      {200, R"({"session_token":"s","expires_in":180})", "err:missing field `deep_link`"},
      {200, R"({"session_token":"s","deep_link":"a","deep_link":"b","expires_in":1})", "err:duplicate field `deep_link`"},
      {200, R"({"session_token":"s","deep_link":"a","expires_in":1,"x":1,"x":2})",
       R"(ok:{"deep_link":"a","expires_in":1,"session_token":"s"})"},
      {200, R"({"session_token":"s","deep_link":"a","expires_in":-1})", "err:invalid value: integer `-1`, expected u32"},
      {200, R"({"session_token":"s","deep_link":"a","expires_in":4294967296})",
       "err:invalid value: integer `4294967296`, expected u32"},
      {200, R"({"session_token":"s","deep_link":"a","expires_in":1.5})", "err:invalid type: floating point `1.5`, expected u32"},
      {200, R"({"session_token":"s","deep_link":"a","expires_in":"9"})", R"(err:invalid type: string "9", expected u32)"},
      {200, R"({"session_token":"s","deep_link":5,"expires_in":9})", "err:invalid type: integer `5`, expected a string"},
      {200, R"(["s","l"])", "err:invalid length 2, expected struct TgHandoff with 3 elements"},
      {200, R"(["s","l",1,2])", "err:invalid length 4, expected struct TgHandoff with 3 elements"},
      {200, R"("s")", R"(err:invalid type: string "s", expected struct TgHandoff)"},
      {503, R"({"error":"Telegram login not configured"})", "err:Telegram login not configured"},
      {503, R"({"error":5})", "err:Telegram login unavailable"},
      {503, R"({})", "err:Telegram login unavailable"},
      {503, R"({"error":""})", "err:"},
      {403, R"({"error":"Account is banned","block_reason":"x"})", "err:Account is banned"},
      {502, "<html>bad gateway</html>", "err:error decoding response body"},
      {200, "", "err:error decoding response body"},
  };
  test::ApiCommands t;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    t.api.set("POST", kBegin, test::Reply{.status = c.status, .body = c.body});
    t.set_token("old");
    const auto got = outcome(t.call("account_tg_begin"));
    if (c.expected.starts_with("err:invalid type: string \"s\"")) {
      EXPECT_TRUE(got.starts_with("err:invalid type: ")) << got;
      EXPECT_NE(got.find("struct TgHandoff"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
    EXPECT_EQ(t.token(), "old");
  }
  const auto sent = t.api.requests_to(kBegin).at(0);
  EXPECT_EQ(sent.body, R"({"hwid":")" + test::kTestHwid + R"("})");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_FALSE(sent.has_header("authorization"));
}

TEST(Telegram, WaitPassesTheBodyAndKeepsAStringToken) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
    const char* token_after;
  };
  const Case cases[] = {
      {200, R"({"state":"PENDING","z":1})", R"(ok:{"state":"PENDING","z":1})", "old"},
      {200, R"({"state":"APPROVED","token":"tg","username":"u","is_admin":false})",
       R"(ok:{"is_admin":false,"state":"APPROVED","token":"tg","username":"u"})", "tg"},
      {200, R"({"state":"APPROVED","token":null})", R"(ok:{"state":"APPROVED","token":null})", "old"},
      {200, R"({"token":""})", R"(ok:{"token":""})", ""},
      {200, "[1]", "ok:[1]", "old"},
      {403, R"({"error":"Account is banned","block_reason":"cheats"})", "err:Account is banned: cheats", "old"},
      {403, R"({"block_reason":"cheats"})", "err:Auth error: cheats", "old"},
      {403, R"({"error":"Account is banned","block_reason":""})", "err:Account is banned", "old"},
      {403, R"({"error":"Account is banned","blocked":false,"block_reason":"r"})", "err:Account is banned: r", "old"},
      {410, R"({"error":5})", "err:Auth error", "old"},
      {502, "<html>", "err:error decoding response body", "old"},
  };
  test::ApiCommands t;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    t.api.set("GET", kWait, test::Reply{.status = c.status, .body = c.body});
    t.set_token("old");
    EXPECT_EQ(outcome(t.call("account_tg_wait", {{"sessionToken", "s"}})), c.expected);
    EXPECT_EQ(t.token(), c.token_after);
  }
}

TEST(Telegram, WaitQueryIsFormEncodedInOrder) {
  test::ApiCommands t;
  t.api.set_json("GET", kWait, 200, {{"state", "PENDING"}});
  t.set_token("held");
  const std::string token = "a b&c=d+e/Ж%";
  ASSERT_TRUE(t.call("account_tg_wait", {{"sessionToken", token}}));
  const auto sent = t.api.requests_to(kWait).at(0);
  EXPECT_EQ(sent.query, "session_token=a+b%26c%3Dd%2Be%2F%D0%96%25&hwid=" + test::kTestHwid);
  EXPECT_EQ(sent.param("session_token"), token);
  EXPECT_FALSE(sent.has_header("authorization"));
}

TEST(Telegram, NoConnectionNamesTheWholeAddress) {
  test::ApiCommands t;
  const std::string base = "http://127.0.0.1:" + std::to_string(test::closed_port());
  t.point_at(base);
  EXPECT_EQ(outcome(t.call("account_tg_begin")), "err:error sending request for url (" + base + kBegin + ")");
  EXPECT_EQ(outcome(t.call("account_tg_wait", {{"sessionToken", "s t"}})),
            "err:error sending request for url (" + base + kWait + "?session_token=s+t&hwid=" + test::kTestHwid + ")");
}

}  // namespace
}  // namespace vella
