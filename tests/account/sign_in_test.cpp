// Sign-in by password and by code against the fake API: the reply's judgement, the
// page's object, the token kept in the core, and what goes over the wire.

#include "support/api_commands.hpp"
#include "support/ports.hpp"

#include <gtest/gtest.h>

namespace vella {
namespace {

using nlohmann::json;
using test::outcome;

constexpr const char* kSignIn = "/api/client/account/sign-in";
constexpr const char* kCode = "/api/client/account/code";
const std::string kDecode = "err:error decoding response body";

std::string all_ten(const std::string& token, const std::string& username) {
  return R"(ok:{"block_reason":null,"blocked":null,"coins":null,"error":null,"rights":[],"status":null,)"
         R"("telegram_id":null,"token":")" + token + R"(","username":")" + username + R"(","uuid":null})";
}

struct Case {
  const char* what;
  int status;
  std::string body;
  std::string expected;          // outcome()
  const char* token_after;       // the core's token afterwards
};

TEST(SignIn, RepliesJudgedAndShaped) {
  const Case cases[] = {
      {"token and name", 200, R"({"token":"t1","username":"u"})", all_ten("t1", "u"), "t1"},
      {"token with error", 200, R"({"token":"t1","error":"bad"})", "err:bad", "old"},
      {"401 error text", 401, R"({"error":"Invalid username or password"})", "err:Invalid username or password", "old"},
      {"blocked with reason", 403, R"({"error":"Account is banned","blocked":true,"block_reason":"cheats"})",
       "err:Account is banned: cheats", "old"},
      {"blocked, empty reason", 403, R"({"error":"Account is banned","blocked":true,"block_reason":""})",
       "err:Account is banned", "old"},
      {"reason without blocked", 403, R"({"error":"Account is banned","blocked":false,"block_reason":"x"})",
       "err:Account is banned", "old"},
      {"blocked, no error", 403, R"({"blocked":true,"block_reason":"cheats"})", "err:Auth error: cheats", "old"},
      {"blocked but accepted", 200, R"({"token":"t2","username":"u","blocked":true,"block_reason":"r"})", "", "t2"},
      {"status error keeps token", 200, R"({"token":"t3","status":"error"})", "err:Auth error", "t3"},
      {"status Error resolves", 200, R"({"token":"t4","status":"Error"})", "", "t4"},
      {"empty error text", 200, R"({"error":""})", "err:", "old"},
      {"neither token nor error", 200, R"({})", "err:Auth error", "old"},
      {"HTML 500", 500, "<html>oops</html>", kDecode, "old"},
      {"empty 204", 204, "", kDecode, "old"},
      {"token twice", 200, R"({"token":"a","token":"b"})", kDecode, "old"},
      {"rights null", 200, R"({"token":"a","rights":null})", kDecode, "old"},
      {"coins fraction", 200, R"({"token":"a","coins":1.5})", kDecode, "old"},
      {"coins above i64", 200, R"({"token":"a","coins":9223372036854775808})", kDecode, "old"},
      {"byte-order mark", 200, "\xEF\xBB\xBF{\"token\":\"a\"}", kDecode, "old"},
      {"trailing text", 200, R"({"token":"a"} x)", kDecode, "old"},
      {"array of seven", 200, R"(["ok","t7","u",null,false,null,null])", "", "t7"},
      {"array of six", 200, R"(["ok","t7","u",null,false,null])", kDecode, "old"},
  };
  test::ApiCommands t;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t.api.set("POST", kSignIn, test::Reply{.status = c.status, .body = c.body});
    t.set_token("old");
    const auto got = t.call("account_sign_in", {{"username", "u"}, {"password", "p"}});
    if (!c.expected.empty()) EXPECT_EQ(outcome(got), c.expected);
    else EXPECT_TRUE(got.has_value()) << outcome(got);
    EXPECT_EQ(t.token(), std::optional<std::string>(c.token_after));
  }
}

TEST(SignIn, OnlyTheTenMembersReachThePage) {
  test::ApiCommands t;
  t.api.set_json("POST", kSignIn, 200,
                 {{"token", "t"}, {"username", "u"}, {"uuid", "id"}, {"coins", 250}, {"telegram_id", -5},
                  {"rights", {"a", "b"}}, {"status", "ok"}, {"blocked", false}, {"is_admin", true},
                  {"access_token", "x"}, {"player_id", 7}});
  EXPECT_EQ(outcome(t.call("account_sign_in", {{"username", "u"}, {"password", "p"}})),
            R"(ok:{"block_reason":null,"blocked":false,"coins":250,"error":null,"rights":["a","b"],"status":"ok",)"
            R"("telegram_id":-5,"token":"t","username":"u","uuid":"id"})");
}

TEST(SignIn, SendsTheBodyAsGivenAndNoAuthorization) {
  test::ApiCommands t;
  t.api.set_json("POST", kSignIn, 200, {{"token", "t"}});
  t.set_token("held");
  ASSERT_TRUE(t.call("account_sign_in", {{"username", " Ann&Co "}, {"password", "p\"w"}}));
  auto sent = t.api.requests_to(kSignIn);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"hwid":")" + test::kTestHwid + R"(","password":"p\"w","username":" Ann&Co "})");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_FALSE(sent[0].has_header("authorization"));
}

TEST(SignIn, CodeIsTrimmedAndUserNameMayBeNull) {
  struct CodeCase {
    json args;
    std::string body;
  };
  const std::string hw = test::kTestHwid;
  const CodeCase cases[] = {
      {{{"code", " \t123456\n\u00a0"}, {"username", nullptr}}, R"({"code":"123456","hwid":")" + hw + R"(","username":null})"},
      {{{"code", "\u2003 \r\n"}}, R"({"code":"","hwid":")" + hw + R"(","username":null})"},
      {{{"code", "42"}, {"username", " Bob "}}, R"({"code":"42","hwid":")" + hw + R"(","username":" Bob "})"},
  };
  test::ApiCommands t;
  t.api.set_json("POST", kCode, 200, {{"token", "tc"}, {"username", "Bob"}});
  t.set_token("held");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    t.api.clear_log();
    EXPECT_EQ(outcome(t.call("account_code_sign_in", c.args)), all_ten("tc", "Bob"));
    auto sent = t.api.requests_to(kCode);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_FALSE(sent[0].has_header("authorization"));
  }
  EXPECT_EQ(t.token(), "tc");
  // A username of another kind is the command layer's refusal, before anything is sent.
  t.api.clear_log();
  EXPECT_FALSE(t.call("account_code_sign_in", {{"code", "1"}, {"username", 5}}));
  EXPECT_EQ(t.api.count(kCode), 0u);
}

TEST(SignIn, NoConnectionNamesTheAddress) {
  test::ApiCommands t;
  const std::string base = "http://127.0.0.1:" + std::to_string(test::closed_port());
  t.point_at(base);
  t.set_token("old");
  EXPECT_EQ(outcome(t.call("account_sign_in", {{"username", "u"}, {"password", "p"}})),
            "err:error sending request for url (" + base + kSignIn + ")");
  EXPECT_EQ(outcome(t.call("account_code_sign_in", {{"code", "1"}})),
            "err:error sending request for url (" + base + kCode + ")");
  EXPECT_EQ(t.token(), "old");
}

}  // namespace
}  // namespace vella
