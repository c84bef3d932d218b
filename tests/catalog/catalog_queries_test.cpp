// The live state with its ETag, news, online counts and the blocked list.

#include "support/api_commands.hpp"
#include "support/ports.hpp"

#include <gtest/gtest.h>

namespace vella {
namespace {

using nlohmann::json;
using test::outcome;

constexpr const char* kState = "/api/client/catalog/state";
constexpr const char* kNews = "/api/client/catalog/news";
constexpr const char* kOnline = "/api/client/catalog/online";
constexpr const char* kBlocked = "/api/client/catalog/blocked";

// Builds a state reply with optional response headers such as ETag.
test::Reply state_reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return test::Reply{.status = status, .body = std::move(body), .headers = std::move(headers)};
}

// The ETag response header is copied into "etag", and "changed" is set to true. Both override any
// keys of the same name in the body. An ETag with a non-ASCII or control byte becomes "", but a
// tab is kept. A null body yields only those two keys, while an array, a string or HTML fails to
// decode. A 304 gives {"changed":false}, a 401 gives {"unauthorized":true}, and other error
// statuses give "HTTP n".
TEST(AppState, StatusEtagAndBodyShapeTheReply) {
  struct Case {
    const char* what;
    test::Reply reply;
    std::string expected;
  };
  const Case cases[] = {
      {"full state", state_reply(200, R"({"blocked":false,"pack_index":{"a":1}})", {{"ETag", "\"v1\""}}),
       R"(ok:{"blocked":false,"changed":true,"etag":"\"v1\"","pack_index":{"a":1}})"},
      {"server keys overridden", state_reply(200, R"({"changed":false,"etag":"own"})", {{"ETag", "W/\"v2\""}}),
       R"(ok:{"changed":true,"etag":"W/\"v2\""})"},
      {"no ETag header", state_reply(200, R"({"x":1})"), R"(ok:{"changed":true,"etag":"","x":1})"},
      {"non-ASCII ETag", state_reply(200, "{}", {{"ETag", "\"v\xC3\xA9\""}}), R"(ok:{"changed":true,"etag":""})"},
      {"control byte in ETag", state_reply(200, "{}", {{"ETag", "\"a\x01" "b\""}}), R"(ok:{"changed":true,"etag":""})"},
      {"tab in ETag", state_reply(200, "{}", {{"ETag", "\"a\tb\""}}), R"(ok:{"changed":true,"etag":"\"a\tb\""})"},
      {"null body", state_reply(200, "null", {{"ETag", "e"}}), R"(ok:{"changed":true,"etag":"e"})"},
      {"array body", state_reply(200, "[1]", {{"ETag", "e"}}), "err:error decoding response body"},
      {"text body", state_reply(200, R"("x")"), "err:error decoding response body"},
      {"HTML body", state_reply(200, "<html>"), "err:error decoding response body"},
      {"not modified", state_reply(304, ""), R"(ok:{"changed":false})"},
      {"unauthorized", state_reply(401, R"({"error":"x"})"), R"(ok:{"unauthorized":true})"},
      {"forbidden", state_reply(403, R"({"error":"x"})"), "err:HTTP 403"},
      {"server error", state_reply(500, "{}"), "err:HTTP 500"},
  };
  test::ApiCommands t;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t.api.set("GET", kState, c.reply);
    // The fake answers the same way whatever ETag is sent; this test looks only at how the reply
    // is shaped.
    EXPECT_EQ(outcome(t.call("app_state", {{"token", "tk"}, {"etag", "\"v0\""}})), c.expected);
  }
}

// truncate_at = 5 cuts the refusal to five bytes. For 401, 403 and 503 the outcome still follows
// the status, even with an endless or 20 MiB flood. Only the 200 case tries to decode the broken
// body.
TEST(AppState, RefusalIsJudgedByItsStatusWhateverItsBody) {
  struct Case {
    test::Reply reply;
    std::string expected;
  };
  const std::string refusal = R"({"error":"token expired"})";
  const Case cases[] = {
      {{.status = 401, .body = refusal, .truncate_at = 5}, R"(ok:{"unauthorized":true})"},
      {{.status = 401, .flood = test::Reply::kEndless}, R"(ok:{"unauthorized":true})"},
      {{.status = 403, .body = refusal, .truncate_at = 5}, "err:HTTP 403"},
      {{.status = 503, .flood = 20u << 20, .flood_length = true}, "err:HTTP 503"},
      {{.status = 200, .body = refusal, .truncate_at = 5}, "err:error decoding response body"},
  };
  test::ApiCommands t;
  for (const auto& c : cases) {
    // These cases have no name, so the expected text serves as the trace label; the two 401 cases
    // share one.
    SCOPED_TRACE(c.expected);
    t.api.set("GET", kState, c.reply);
    EXPECT_EQ(outcome(t.call("app_state", {{"token", "tk"}})), c.expected);
  }
}

// Unlike catalog_modes, app_state sends an authorization header even for an empty token, reading
// just "Bearer". If-None-Match is sent only for a non-empty etag.
TEST(AppState, HeadersSent) {
  test::ApiCommands t;
  t.api.set("GET", kState, state_reply(401, ""));
  const json calls[] = {{{"token", ""}}, {{"token", "tk"}, {"etag", nullptr}}, {{"token", "tk"}, {"etag", ""}},
                        {{"token", "tk"}, {"etag", "\"v9\""}}};
  for (const auto& a : calls) EXPECT_EQ(outcome(t.call("app_state", a)), R"(ok:{"unauthorized":true})");
  const auto sent = t.api.requests_to(kState);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(sent[i].has_header("if-none-match")) << i;
  EXPECT_EQ(sent[1].header("authorization"), "Bearer tk");
  EXPECT_EQ(sent[3].header("if-none-match"), "\"v9\"");
}

// Candidates list an address with nothing listening before the live fake. Stamping last_api_check
// with now means only a forced check would probe. The online count shows that probe.
TEST(AppState, EverySendFailureForcesTheAddressCheck) {
  test::ApiCommands t;
  t.api.set_json("GET", kOnline, 200, json::array());
  t.api.set("GET", kState, state_reply(304, ""));
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::closed_port());
  {
    auto c = t.core->lock();
    c->rest.candidates = {dead, t.api.base_url()};
    c->last_api_check = c->now();  // an unforced check would do nothing now
  }
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // The base is set back to the dead address each round. This shows that a second failure, right
    // after a check, forces the probe again.
    t.core->lock()->rest.base = dead;
    EXPECT_EQ(outcome(t.call("app_state", {{"token", "tk"}})),
              "err:error sending request for url (" + dead + kState + ")");
    // One probe of the online route per failed call.
    EXPECT_EQ(t.api.count(kOnline), static_cast<std::size_t>(round));
    EXPECT_EQ(t.core->lock()->rest.base, t.api.base_url());
    EXPECT_EQ(outcome(t.call("app_state", {{"token", "tk"}, {"etag", "e"}})), R"(ok:{"changed":false})");
  }
}

// A null or empty packId sends no query. Spaces become "+", and "&", "=" and "#" are
// percent-encoded. No bearer header is sent.
TEST(CatalogNews, QueryAndReplyShapes) {
  test::ApiCommands t;
  struct Case {
    json args;
    std::string query;
  };
  t.api.set_json("GET", kNews, 200, json::array());
  const Case queries[] = {{json::object(), ""},
                          {{{"packId", nullptr}}, ""},
                          {{{"packId", ""}}, ""},
                          {{{"packId", "techno"}}, "pack=techno"},
                          {{{"packId", "a b&c=#"}}, "pack=a+b%26c%3D%23"}};
  for (const auto& q : queries) {
    // Clearing the log makes at(0) this call's request.
    t.api.clear_log();
    EXPECT_EQ(outcome(t.call("catalog_news", q.args)), "ok:[]");
    const auto sent = t.api.requests_to(kNews).at(0);
    EXPECT_EQ(sent.query, q.query) << q.args.dump();
    EXPECT_FALSE(sent.has_header("authorization"));
  }
  struct Shape {
    int status;
    std::string body;
    std::string expected;
  };
  // An object's "news" array or a bare array is passed through, and any other shape gives []. The
  // status is ignored, so a 500 with news still returns them.
  const Shape shapes[] = {
      {200, R"({"news":[{"title":"t","z":1}]})", R"(ok:[{"title":"t","z":1}])"},
      {200, R"([{"title":"t"},3])", R"(ok:[{"title":"t"},3])"},
      {200, R"({"news":5})", "ok:[]"},
      {200, R"({"items":[1]})", "ok:[]"},
      {200, R"("text")", "ok:[]"},
      {200, "<html>", "ok:[]"},
      {500, R"({"news":[1]})", "ok:[1]"},
      {500, R"({"error":"x"})", "ok:[]"},
  };
  for (const auto& s : shapes) {
    t.api.set("GET", kNews, test::Reply{.status = s.status, .body = s.body});
    EXPECT_EQ(outcome(t.call("catalog_news", {{"packId", "a"}})), s.expected) << s.body;
  }
}

// The online body is passed through for any status. An undecodable body becomes a successful
// {"error", "status":"error"} object, not a failure.
TEST(CatalogOnlineAndBanList, PassThroughOrFail) {
  test::ApiCommands t;
  t.api.set_json("GET", kOnline, 200, json::array({{{"pack_id", "a"}, {"players", 3}, {"online", true}}}));
  EXPECT_EQ(outcome(t.call("catalog_online")), R"(ok:[{"online":true,"pack_id":"a","players":3}])");
  t.api.set("GET", kOnline, test::Reply{.status = 500, .body = R"({"error":"x","status":"error"})"});
  EXPECT_EQ(outcome(t.call("catalog_online")), R"(ok:{"error":"x","status":"error"})");
  t.api.set("GET", kOnline, test::Reply{.status = 200, .body = "<html>"});
  EXPECT_EQ(outcome(t.call("catalog_online")), R"(ok:{"error":"error decoding response body","status":"error"})");

  t.api.set_json("GET", kBlocked, 500, {{"blocked", json::array({"x"})}});
  // Each name arrives as the single username parameter, decoded back unchanged, including
  // non-ASCII text.
  for (const std::string name : {"plain", "a b", "a&b=c", "x#y", "Жора"}) {
    t.api.clear_log();
    EXPECT_EQ(outcome(t.call("catalog_ban_list", {{"username", name}})), R"(ok:{"blocked":["x"]})");
    const auto sent = t.api.requests_to(kBlocked).at(0);
    EXPECT_EQ(sent.params.size(), 1u) << name;
    EXPECT_EQ(sent.param("username"), name);
  }
  t.api.set("GET", kBlocked, test::Reply{.status = 200, .body = ""});
  EXPECT_EQ(outcome(t.call("catalog_ban_list", {{"username", "u"}})), "err:error decoding response body");

  const std::string dead = "http://127.0.0.1:" + std::to_string(test::closed_port());
  // Points the harness at a port where nothing listens, so every request fails to send.
  t.point_at(dead);
  // With no answer the page must not read "no news".
  EXPECT_EQ(outcome(t.call("catalog_news", {{"packId", "a"}})),
            "err:error sending request for url (" + dead + kNews + "?pack=a)");
  // Unlike news and the ban list, a send failure of the online route still comes back as an ok
  // error object.
  EXPECT_EQ(outcome(t.call("catalog_online")),
            "ok:{\"error\":\"error sending request for url (" + dead + kOnline + ")\",\"status\":\"error\"}");
  EXPECT_EQ(outcome(t.call("catalog_ban_list", {{"username", "u"}})),
            "err:error sending request for url (" + dead + kBlocked + "?username=u)");
}

}  // namespace
}  // namespace vella
