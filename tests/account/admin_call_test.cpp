// admin_call: the path and method rules (percent-encoded traversals included), the
// bearer token and body, the reply's judgement and the time limit.

#include "account/admin_proxy.hpp"
#include "core/text.hpp"
#include "support/api_commands.hpp"
#include "support/ports.hpp"

#include <gtest/gtest.h>

namespace vella {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::outcome;

json call_args(const std::string& method, const std::string& path, json body = nullptr) {
  json a{{"method", method}, {"path", path}, {"token", "adm"}};
  if (!body.is_null()) a["body"] = body;
  return a;
}

TEST(AdminCall, PathAndMethodRules) {
  struct Case {
    std::string method;
    std::string path;
    std::string expected;  // "sent" or the error
  };
  const std::string kAddr = "err:Недопустимый адрес";
  const std::string kMethod = "err:Недопустимый метод";
  const Case cases[] = {
      {"GET", "/api/client/admin/", "sent"},
      {"get", "/api/client/admin/users?q=a&page=2", "sent"},
      {"Delete", "/api/client/admin/news/5", "sent"},
      {"PUT", "/api/client/admin/packs/my%20pack", "sent"},
      {"POST", "/api/client/admin/users/%D0%96", "sent"},
      {"GET", "/api/client/admin", kAddr},
      {"GET", "/API/client/admin/x", kAddr},
      {"GET", "/api/client/admin/a..b", kAddr},
      {"GET", "/api/client/admin/../account/whoami", kAddr},
      {"GET", "/api/client/admin/x?u=http://evil", kAddr},
      {"GET", "/api/client/admin/my pack", kAddr},
      {"GET", "/api/client/admin/a\tb", kAddr},
      {"GET", "/api/client/admin/Ж", kAddr},
      {"GET", "/api/client/admin/%2e%2e/account/whoami", kAddr},
      {"GET", "/api/client/admin/.%2E/account", kAddr},
      {"GET", "/api/client/admin/%2E./account", kAddr},
      {"GET", "/api/client/admin/%2e/x", kAddr},
      {"GET", "/api/client/admin/x%2f..%2fy", kAddr},
      {"GET", "/api/client/admin/x%2Fy", kAddr},
      {"GET", "/api/client/admin/x%5cy", kAddr},
      {"GET", "/api/client/admin/x\\y", kAddr},
      {"GET", "/api/client/%61dmin/x", kAddr},
      {"PATCH", "/api/client/admin/x", kMethod},
      {"HEAD", "/api/client/admin/x", kMethod},
      {" GET", "/api/client/admin/x", kMethod},
      {"GET ", "/api/client/admin/x", kMethod},
      {"", "/api/client/admin/x", kMethod},
      {"PATCH", "/api/client/admin/../x", kAddr},
  };
  test::ApiCommands t;
  t.api.set_prefix_handler("GET", "/api/client/", [](const test::RecordedRequest&) { return test::Reply::json(200, {{"ok", 1}}); });
  for (const char* m : {"PUT", "POST", "DELETE"})
    t.api.set_prefix_handler(m, "/api/client/admin/", [](const test::RecordedRequest&) { return test::Reply::json(200, {{"ok", 1}}); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    t.api.clear_log();
    const auto got = outcome(t.call("admin_call", call_args(c.method, c.path)));
    if (c.expected == "sent") {
      EXPECT_EQ(got, R"(ok:{"ok":1})");
      ASSERT_EQ(t.api.requests().size(), 1u);
      EXPECT_EQ(t.api.requests()[0].method, core::ascii_upper(c.method));
      // Path and query reach the server as the page wrote them.
      EXPECT_EQ(t.api.requests()[0].target, c.path);
    } else {
      EXPECT_EQ(got, c.expected);
      EXPECT_TRUE(t.api.requests().empty());
    }
  }
}

TEST(AdminCall, SendsTokenAndBodyAndKeepsTheCoreTokenAlone) {
  test::ApiCommands t;
  t.api.set_json("POST", "/api/client/admin/ban", 200, {{"status", "ok"}});
  t.set_token("core-token");
  struct Case {
    json body;
    std::optional<std::string> sent;
  };
  const Case cases[] = {{nullptr, std::nullopt},
                        {json{{"username", "u"}, {"reason", "r"}}, R"({"reason":"r","username":"u"})"},
                        {false, "false"},
                        {0, "0"}};
  for (const auto& c : cases) {
    t.api.clear_log();
    json a = call_args("post", "/api/client/admin/ban");
    a["body"] = c.body;
    ASSERT_TRUE(t.call("admin_call", a));
    const auto req = t.api.requests().at(0);
    EXPECT_EQ(req.header("authorization"), "Bearer adm");
    if (c.sent) {
      EXPECT_EQ(req.body, *c.sent);
      EXPECT_EQ(req.header("content-type"), "application/json");
    } else {
      EXPECT_EQ(req.body, "");
      EXPECT_FALSE(req.has_header("content-type"));
    }
  }
  ASSERT_TRUE(t.call("admin_call", call_args("POST", "/api/client/admin/ban")));  // no body key at all
  EXPECT_EQ(t.api.requests().back().body, "");
  EXPECT_EQ(t.token(), "core-token");
}

// A list of more values than any reply of the administrators' API holds.
std::string many_values() {
  std::string body = "[0";
  for (std::size_t i = 0; i < 450'000; ++i) body += ",0";
  return body + "]";
}

TEST(AdminCall, RepliesJudged) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {200, R"({"modes":[{"id":"a"}]})", R"(ok:{"modes":[{"id":"a"}]})"},
      {204, "", "ok:{}"},
      {200, "not json", "ok:{}"},
      {200, "[1]", "ok:[1]"},
      {200, R"({"status":"ok","x":1})", R"(ok:{"status":"ok","x":1})"},
      {200, R"({"status":"error","error":"nope"})", "err:nope"},
      {200, R"({"status":"error"})", "err:HTTP 200"},
      {500, "<html>", "err:HTTP 500"},
      {403, R"({"error":"forbidden"})", "err:forbidden"},
      {403, R"({"error":5})", "err:HTTP 403"},
      // Past the reader's own limits: an error naming the limit, never an empty success.
      {200, std::string(200, '[') + std::string(200, ']'), "err:error decoding response body: recursion limit exceeded"},
      {200, many_values(), "err:error decoding response body: too many values"},
  };
  test::ApiCommands t;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    t.api.set("GET", "/api/client/admin/overview", test::Reply{.status = c.status, .body = c.body});
    EXPECT_EQ(outcome(t.call("admin_call", call_args("GET", "/api/client/admin/overview"))), c.expected);
  }
}

TEST(AdminCall, TimeLimitEndsASlowExchange) {
  test::ApiCommands t;
  const auto default_limit = account::admin_time_limit();
  EXPECT_EQ(default_limit, 120s);
  account::set_admin_time_limit(300ms);
  t.api.set("GET", "/api/client/admin/users", test::Reply{.status = 200, .body = "{}", .hang = true});
  const auto start = std::chrono::steady_clock::now();
  const auto got = t.call("admin_call", call_args("GET", "/api/client/admin/users"));
  account::set_admin_time_limit(default_limit);
  EXPECT_EQ(outcome(got), "err:error sending request for url (" + t.api.url("/api/client/admin/users") + ")");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // never answered: only the limit ends it
  EXPECT_EQ(account::admin_time_limit(), 120s);
}

// A server may think before it answers an action, within the exchange's limit: the
// client's speed floor judges only a reply that is arriving (its window set short here).
TEST(AdminCall, AServerThatThinksPastTheFloorsWindowIsAnswered) {
  test::ApiCommands t;
  t.core->lock()->rest.client = http::Client::create({.low_speed_time = 300ms});
  t.api.set("POST", "/api/client/admin/packs/sync-all",
            test::Reply{.status = 200, .body = R"({"message":"done"})", .delay = 1500ms});
  EXPECT_EQ(outcome(t.call("admin_call", call_args("POST", "/api/client/admin/packs/sync-all"))),
            R"(ok:{"message":"done"})");
}

TEST(AdminCall, CutOffBodyIsNotASuccess) {
  test::ApiCommands t;
  t.api.set("GET", "/api/client/admin/users",
            test::Reply{.status = 200, .body = R"({"users":[{"username":"a"},{"username":"b"}]})", .truncate_at = 10});
  EXPECT_EQ(outcome(t.call("admin_call", call_args("GET", "/api/client/admin/users"))),
            "err:error decoding response body");
}

}  // namespace
}  // namespace vella
