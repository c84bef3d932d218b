// Sign-up, the rights check, the profile and the block state.

#include "support/api_commands.hpp"
#include "support/fake_routes.hpp"
#include "support/ports.hpp"
#include "upkeep/presence_right.hpp"

#include <gtest/gtest.h>

namespace vella {
namespace {

using nlohmann::json;
using test::outcome;

constexpr const char* kSignUp = "/api/client/account/sign-up";

TEST(SignUp, BodyStatusDecidesNotTheHttpStatus) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {409, R"({"status":"error","error":"Name taken"})", "err:Name taken"},
      {200, R"({"status":"error","error":"Name taken"})", "err:Name taken"},
      {500, R"({"message":"x"})", R"(ok:{"message":"x"})"},
      {200, R"({"status":"error"})", "err:Registration error"},
      {200, R"({"status":"error","error":null})", "err:Registration error"},
      {200, R"({"status":"error","error":3})", "err:Registration error"},
      {200, R"({"status":"error","error":""})", "err:"},
      {200, R"({"status":"Error","error":"x"})", R"(ok:{"error":"x","status":"Error"})"},
      {200, R"({"status":"ok","token":"new"})", R"(ok:{"status":"ok","token":"new"})"},
      {502, "<html>", "err:error decoding response body"},
  };
  test::ApiCommands t;
  t.set_token("old");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    t.api.set("POST", kSignUp, test::Reply{.status = c.status, .body = c.body});
    EXPECT_EQ(outcome(t.call("account_sign_up", {{"username", " n "}, {"password", "p"}})), c.expected);
  }
  EXPECT_EQ(t.token(), "old");  // a reply with a token keeps nothing
  const auto sent = t.api.requests_to(kSignUp).at(0);
  EXPECT_EQ(sent.body, R"({"hwid":")" + test::kTestHwid + R"(","password":"p","username":" n "})");
  EXPECT_FALSE(sent.has_header("authorization"));
}

TEST(AccountRights, ForcedCheckThenFallbackToTheLastAnswer) {
  test::ApiCommands t;
  upkeep::PresenceRightCache cache;
  t.harness.ctx.presence_right = &cache;
  // Nothing stored yet and no server: false.
  const std::string base = t.api.base_url();
  t.point_at("http://127.0.0.1:" + std::to_string(test::closed_port()));
  EXPECT_EQ(outcome(t.call("account_rights")), R"(ok:{"rpc_toggle":false})");
  t.point_at(base);
  t.api.set_json("GET", test::kRightsPath, 200, {{"rpc_toggle", true}});
  EXPECT_EQ(outcome(t.call("account_rights")), R"(ok:{"rpc_toggle":true})");
  // Forced every time: a fresh answer is asked for although the cache is young.
  t.api.set_json("GET", test::kRightsPath, 200, {{"rpc_toggle", 1}});
  EXPECT_EQ(outcome(t.call("account_rights")), R"(ok:{"rpc_toggle":false})");
  EXPECT_EQ(t.api.count(test::kRightsPath), 2u);
  EXPECT_EQ(t.api.requests_to(test::kRightsPath).at(0).param("hwid"), test::kTestHwid);
  t.api.set_json("GET", test::kRightsPath, 200, {{"rpc_toggle", true}});
  EXPECT_EQ(outcome(t.call("account_rights")), R"(ok:{"rpc_toggle":true})");
  t.point_at("http://127.0.0.1:" + std::to_string(test::closed_port()));
  EXPECT_EQ(outcome(t.call("account_rights")), R"(ok:{"rpc_toggle":true})");
}

TEST(AccountProfile, PlaceholderOnlyWhenNothingWasSent) {
  test::ApiCommands t;
  t.api.set("GET", "/api/client/account/profile", test::Reply{.status = 404, .body = R"({"error":"no"})"});
  EXPECT_EQ(outcome(t.call("account_profile")), R"(ok:{"error":"no"})");
  t.api.set("GET", "/api/client/account/profile", test::Reply{.status = 200, .body = ""});
  EXPECT_EQ(outcome(t.call("account_profile")), "err:error decoding response body");
  t.api.set("GET", "/api/client/account/profile", test::Reply{.status = 200, .body = R"({"games_played":1})", .truncate_at = 5});
  EXPECT_EQ(outcome(t.call("account_profile")), "err:error decoding response body");
  EXPECT_FALSE(t.api.requests_to("/api/client/account/profile").at(0).has_header("authorization"));
  t.point_at("http://127.0.0.1:" + std::to_string(test::closed_port()));
  EXPECT_EQ(outcome(t.call("account_profile")), R"(ok:{"games_played":42,"hours_played":128,"rank":"Игрок"})");
}

TEST(AccountBanState, NameIsOneQueryValue) {
  test::ApiCommands t;
  t.api.set_json("GET", "/api/client/account/block-state", 500, {{"blocked", true}, {"reason", "r"}});
  for (const std::string name : {"plain", "a b", "a&admin=1", "x#frag", "50%", "Жора"}) {
    SCOPED_TRACE(name);
    t.api.clear_log();
    EXPECT_EQ(outcome(t.call("account_ban_state", {{"username", name}})), R"(ok:{"blocked":true,"reason":"r"})");
    const auto sent = t.api.requests().at(0);
    EXPECT_EQ(sent.params.size(), 1u);
    EXPECT_EQ(sent.param("username"), name);
    EXPECT_FALSE(sent.has_header("authorization"));
  }
  t.api.set("GET", "/api/client/account/block-state", test::Reply{.status = 200, .body = "<html>"});
  EXPECT_EQ(outcome(t.call("account_ban_state", {{"username", "u"}})), "err:error decoding response body");
}

}  // namespace
}  // namespace vella
