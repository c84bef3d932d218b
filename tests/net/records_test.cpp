// The catalogue and sign-in records: how they are read, judged and written for the page.

#include "account/sign_in_reply.hpp"
#include "account/tg_handoff.hpp"
#include "catalog/packs.hpp"
#include "net/rest_client.hpp"
#include "support/command_env.hpp"
#include "support/fake_api.hpp"

#include <gtest/gtest.h>

namespace vella {
namespace {

using nlohmann::json;

json pack(json extra = json::object()) {
  json p = {{"id", "p1"},         {"name", "P"},        {"description", "d"}, {"mc_version", "1.20.1"},
            {"entry_class", "M"}, {"memory_hint_mb", 0}, {"join_host", "h"},   {"jvm_extra", ""},
            {"guarded", false}};
  for (auto& [k, v] : extra.items()) {
    if (v.is_string() && v == "<drop>")
      p.erase(k);
    else
      p[k] = v;
  }
  return p;
}

std::string reply_with(const json& p) { return json{{"status", "ok"}, {"packs", {p}}}.dump(); }

TEST(Packs, ReadingRules) {
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {reply_with(pack()), true},
      {reply_with(pack({{"memory_hint_mb", 4294967295u}})), true},
      {reply_with(pack({{"unknown", {1, 2}}})), true},
      {reply_with(pack({{"loader_kind", nullptr}, {"pack_folder", nullptr}})), true},
      {R"({"status":"error","packs":[]})", true},
      {R"(["ok",[["p1","P","d","1.20.1","M",0,"h","",false]]])", true},
      {R"({"status":"ok","packs":[["p1","P","d","1.20.1","M",0,"h",""]]})", false},  // array of 8
      {reply_with(pack({{"memory_hint_mb", -1}})), false},
      {reply_with(pack({{"memory_hint_mb", 4294967296}})), false},
      {reply_with(pack({{"memory_hint_mb", 6144.0}})), false},
      {reply_with(pack({{"memory_hint_mb", "6144"}})), false},
      {reply_with(pack({{"guarded", "<drop>"}})), false},
      {reply_with(pack({{"guarded", 1}})), false},
      {reply_with(pack({{"checked_paths", nullptr}})), false},
      {reply_with(pack({{"name", nullptr}})), false},
      {R"({"status":"ok","packs":[{"id":"a","id":"b","name":"P","description":"d","mc_version":"1","entry_class":"M","memory_hint_mb":0,"join_host":"h","jvm_extra":"","guarded":false}]})",
       false},
      {R"({"status":"ok"})", false},
      {R"({"packs":[]})", false},
      {R"({"status":"ok","packs":[]} x)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog::decode_packs_reply(c.body).has_value(), c.ok) << c.body;
  EXPECT_EQ(catalog::decode_packs_reply(reply_with(pack({{"id", 5}}))).error(),
            "invalid type: integer `5`, expected a string");
}

TEST(Packs, PageFormHasFourteenKeysAndFallsBackToIdForTheFolder) {
  auto reply = catalog::decode_packs_reply(json{{"status", "ok"},
                                                {"packs",
                                                 {pack(), pack({{"id", "p2"}, {"pack_folder", ""}}),
                                                  pack({{"id", "p3"}, {"pack_folder", "f3"}, {"loader_kind", "forge"},
                                                        {"checked_paths", {"mods"}}})}}}
                                               .dump());
  ASSERT_TRUE(reply) << reply.error();
  const json list = catalog::encode_pack_list(std::move(reply->packs));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].dump(),
            R"({"access_kind":null,"checked_paths":[],"description":"d","entry_class":"M","forced_paths":[],)"
            R"("guarded":false,"id":"p1","join_host":"h","jvm_extra":"","loader_kind":null,"mc_version":"1.20.1",)"
            R"("memory_hint_mb":0,"name":"P","pack_folder":"p1"})");
  EXPECT_EQ(list[1]["pack_folder"], "");
  EXPECT_EQ(list[2]["pack_folder"], "f3");
  EXPECT_EQ(list[2]["loader_kind"], "forge");
  EXPECT_EQ(list[2]["checked_paths"], json({"mods"}));
}

struct SignInCase {
  const char* name;
  long status;
  std::string body;
  std::optional<std::string> error;  // none: accepted
};

TEST(SignIn, EvaluationTable) {
  const SignInCase cases[] = {
      {"token only", 200, R"({"token":"T","username":"u"})", std::nullopt},
      {"token and error", 200, R"({"token":"T","error":"bad"})", "bad"},
      {"refused", 401, R"({"error":"Invalid username or password"})", "Invalid username or password"},
      {"blocked with reason", 403, R"({"error":"Blocked","blocked":true,"block_reason":"cheats"})", "Blocked: cheats"},
      {"blocked, empty reason", 403, R"({"error":"Blocked","blocked":true,"block_reason":""})", "Blocked"},
      {"reason without block", 403, R"({"error":"Blocked","blocked":false,"block_reason":"x"})", "Blocked"},
      {"blocked, no error", 403, R"({"blocked":true,"block_reason":"cheats"})", "Auth error: cheats"},
      {"blocked but token", 200, R"({"token":"T","blocked":true,"block_reason":"x"})", std::nullopt},
      {"empty error", 200, R"({"error":""})", ""},
      {"neither", 200, R"({"username":"u"})", "Auth error"},
      {"html", 500, "<html></html>", "error decoding response body"},
      {"empty 204", 204, "", "error decoding response body"},
      {"token twice", 200, R"({"token":"a","token":"b"})", "error decoding response body"},
      {"rights null", 200, R"({"token":"a","rights":null})", "error decoding response body"},
      {"coins fraction", 200, R"({"token":"a","coins":1.5})", "error decoding response body"},
      {"array of seven", 200, R"([null,"T","u","id",null,null,null])", std::nullopt},
      {"array of six", 200, R"([null,"T","u","id",null,null])", "error decoding response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::RestClient rest;
    rest.account_token = "old";
    http::Response resp;
    resp.status = c.status;
    resp.body = c.body;
    auto r = account::evaluate_sign_in_reply(resp, rest);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(rest.account_token, "old");
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(rest.account_token, "T");
    }
  }
}

TEST(SignIn, ReaderMessagesForADirectReader) {
  EXPECT_EQ(account::decode_sign_in_reply(R"({"token":"a","token":"b"})").error(), "duplicate field `token`");
  EXPECT_EQ(account::decode_sign_in_reply(R"({"coins":1.5})").error(),
            "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(account::decode_sign_in_reply(R"({"coins":9223372036854775808})").error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(account::decode_sign_in_reply(R"([1])").error(),
            "invalid length 1, expected struct SignInReply with 10 elements");
  EXPECT_EQ(account::decode_sign_in_reply(R"("x")").error(), "invalid type: string \"x\", expected struct SignInReply");
}

TEST(SignIn, OnlyTheRecordsOwnMembersMayNotRepeat) {
  // Members the reader skips are not looked into, at any depth.
  for (const char* body : {R"({"token":"T","x":1,"x":2})", R"({"token":"T","o":{"k":1,"k":2}})",
                           R"({"token":"T","o":{"token":"a","token":"b"}})", R"({"token":"T","l":[{"uuid":1,"uuid":2}]})"}) {
    SCOPED_TRACE(body);
    auto r = account::decode_sign_in_reply(body);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->token, "T");
  }
  EXPECT_EQ(account::decode_sign_in_reply(R"({"o":{},"rights":[],"rights":[]})").error(), "duplicate field `rights`");
  EXPECT_EQ(account::decode_tg_handoff(R"({"session_token":"s","deep_link":"a","expires_in":1,"o":{"deep_link":1,"deep_link":2}})")
                .value().deep_link,
            "a");
  EXPECT_EQ(account::decode_tg_handoff(R"({"session_token":"s","session_token":"s","deep_link":"a","expires_in":1})").error(),
            "duplicate field `session_token`");
}

TEST(SignIn, PageFormHasAllTenMembers) {
  auto r = account::decode_sign_in_reply(R"({"token":"T","username":"u","is_admin":true,"player_id":5})");
  ASSERT_TRUE(r);
  EXPECT_EQ(account::encode_sign_in_reply(*r).dump(),
            R"({"block_reason":null,"blocked":null,"coins":null,"error":null,"rights":[],"status":null,)"
            R"("telegram_id":null,"token":"T","username":"u","uuid":null})");
}

TEST(SignIn, RequestBodyAndHeaders) {
  test::CommandEnv env;
  test::FakeApi api;
  api.set_json("POST", "/api/client/account/sign-in", 200, {{"token", "T"}});
  net::RestClient rest = net::build_rest_client(api.base_url(), "", http::Client::create());
  rest.account_token = "held";
  auto r = account::send_sign_in(rest, " user ", "p\"w", "abc");
  ASSERT_TRUE(r) << r.error();
  const auto seen = api.requests_to("/api/client/account/sign-in");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"hwid":"abc","password":"p\"w","username":" user "})");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_FALSE(seen[0].has_header("authorization"));
  EXPECT_EQ(rest.account_token, "T");
}

}  // namespace
}  // namespace vella
