// The demo network's account routes through the real commands: what a newcomer does
// with scripts/run.sh.

#include "support/api_commands.hpp"
#include "support/demo_data.hpp"

#include <gtest/gtest.h>

namespace vella {
namespace {

using nlohmann::json;
using test::outcome;

struct DemoAccount : ::testing::Test {
  test::ApiCommands t;
  void SetUp() override { test::seed_demo_data(t.api); }
};

TEST_F(DemoAccount, PlayerSignsInByPasswordCodeAndTelegram) {
  auto reply = t.call("account_sign_in", {{"username", "vqcheck"}, {"password", "check-12345"}});
  ASSERT_TRUE(reply) << reply.error();
  const std::string token = (*reply)["token"];
  EXPECT_EQ(outcome(t.call("account_sign_in", {{"username", "vqcheck"}, {"password", "nope"}})),
            "err:Invalid username or password");
  auto who = t.call("account_check", {{"token", token}});
  ASSERT_TRUE(who);
  EXPECT_EQ((*who)["username"], "vqcheck");
  EXPECT_EQ((*who)["is_admin"], false);
  EXPECT_EQ(outcome(t.call("account_check", {{"token", "stale"}})), "err:unauthorized");

  EXPECT_EQ((*t.call("account_code_sign_in", {{"code", " 123456 "}, {"username", nullptr}}))["token"], token);
  EXPECT_FALSE(t.call("account_code_sign_in", {{"code", "000000"}}));

  auto handoff = t.call("account_tg_begin");
  ASSERT_TRUE(handoff) << handoff.error();
  const std::string session = (*handoff)["session_token"];
  EXPECT_EQ((*t.call("account_tg_wait", {{"sessionToken", session}}))["state"], "PENDING");
  EXPECT_EQ((*t.call("account_tg_wait", {{"sessionToken", session}}))["state"], "PENDING");
  auto approved = t.call("account_tg_wait", {{"sessionToken", session}});
  EXPECT_EQ((*approved)["state"], "APPROVED");
  EXPECT_EQ((*approved)["token"], token);
  EXPECT_EQ(t.token(), token);

  EXPECT_EQ(outcome(t.call("account_sign_up", {{"username", "vqcheck"}, {"password", "secret-1"}})),
            "err:Username already taken");
  EXPECT_TRUE(t.call("account_sign_up", {{"username", "newbie"}, {"password", "secret-1"}}));
  EXPECT_TRUE(t.call("account_sign_in", {{"username", "newbie"}, {"password", "secret-1"}}));
  EXPECT_EQ(outcome(t.call("account_rights")), R"(ok:{"rpc_toggle":false})");
  // The demo's own figures, not the placeholder an unreachable server gets.
  EXPECT_EQ(outcome(t.call("account_profile")), R"(ok:{"games_played":17,"hours_played":46,"rank":"Искатель"})");
  EXPECT_EQ((*t.call("account_ban_state", {{"username", "griefer42"}}))["blocked"], true);
  // The player is no administrator.
  EXPECT_EQ(outcome(t.call("admin_call", {{"method", "GET"}, {"path", "/api/client/admin/overview"}, {"token", token}})),
            "err:Недостаточно прав");
}

TEST_F(DemoAccount, AdministratorReachesEveryAdminPage) {
  auto reply = t.call("account_sign_in", {{"username", "vqadmin"}, {"password", "admin-12345"}});
  ASSERT_TRUE(reply) << reply.error();
  const std::string token = (*reply)["token"];
  EXPECT_EQ((*t.call("account_check", {{"token", token}}))["is_admin"], true);
  auto admin = [&](const std::string& method, const std::string& path, json body = nullptr) {
    json a{{"method", method}, {"path", "/api/client/admin/" + path}, {"token", token}};
    if (!body.is_null()) a["body"] = body;
    return t.call("admin_call", a);
  };
  // Every mode of the demo catalogue.
  const std::size_t modes = vella::test::demo_packs_reply()["packs"].size();
  EXPECT_EQ((*admin("GET", "overview"))["modes"], modes);
  EXPECT_EQ((*admin("GET", "packs"))["modes"].size(), modes);
  EXPECT_TRUE(admin("PUT", "packs/techno", {{"name", "Техно+"}}));
  EXPECT_TRUE((*admin("POST", "packs/techno/sync")).contains("message"));
  EXPECT_TRUE((*admin("POST", "packs/sync-all")).contains("message"));
  EXPECT_TRUE(admin("POST", "news", {{"title", "T"}, {"content", "C"}, {"mode_id", ""}}));
  const auto news = (*admin("GET", "news"))["news"];
  ASSERT_FALSE(news.empty());
  EXPECT_EQ(news[0]["title"], "T");
  // Newest first, as the players see them.
  for (std::size_t i = 1; i < news.size(); ++i)
    EXPECT_GE(news[i - 1]["created_at"].get<std::string>(), news[i]["created_at"].get<std::string>()) << news.dump();
  const std::string id = std::to_string(news[0]["id"].get<int>());
  EXPECT_TRUE(admin("PUT", "news/" + id, {{"title", "T2"}, {"content", "C"}, {"mode_id", "techno"}}));
  EXPECT_TRUE(admin("DELETE", "news/" + id));
  EXPECT_EQ((*admin("GET", "users"))["users"].size(), 4u);
  EXPECT_TRUE(admin("POST", "ban", {{"username", "lena_builds"}, {"reason", "спам"}}));
  EXPECT_TRUE(admin("POST", "unban", {{"username", "lena_builds"}}));
  EXPECT_EQ((*t.call("catalog_modes", {{"token", token}}))[1]["name"], "Техно+");
}

}  // namespace
}  // namespace vella
