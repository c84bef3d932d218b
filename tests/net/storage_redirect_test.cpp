// Files served from storage on another host: a download follows the redirect there,
// and its credentials stay behind.

#include "platform/http/http_client.hpp"
#include "support/command_env.hpp"
#include "support/console_capture.hpp"
#include "support/fake_api.hpp"

#include <gtest/gtest.h>

namespace vella::http {
namespace {

using test::FakeApi;
using test::Reply;

class StorageRedirect : public ::testing::Test {
 protected:
  test::CommandEnv env;
  FakeApi api;
  FakeApi storage;
  ClientPtr client = Client::create();

  void SetUp() override {
    storage.set_prefix_handler("GET", "/", [](const auto&) {
      return Reply{.status = 200, .body = "file-bytes", .content_type = "application/octet-stream"};
    });
  }
  void redirect(std::string_view path, int status, const std::string& to) {
    Reply away{.status = status};
    away.headers = {{"Location", to}};
    api.set("GET", path, away);
  }
};

TEST_F(StorageRedirect, ArrivesFromAnotherOriginWithoutTheCredentials) {
  const Headers secrets = {{"Authorization", "Bearer tok-7f3a"}, {"Cookie", "session=tok-7f3a"}};
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    storage.clear_log();
    redirect("/download/a.jar", status, storage.url("/bucket/a.jar?sig=1"));
    auto resp = client->send({.url = api.url("/download/a.jar"), .headers = secrets, .redirects = Redirects::Storage});
    ASSERT_TRUE(resp) << resp.error().text;
    EXPECT_EQ(resp->body, "file-bytes");
    ASSERT_EQ(storage.requests().size(), 1u);
    const auto seen = storage.requests().at(0);
    EXPECT_FALSE(seen.has_header("authorization"));
    EXPECT_FALSE(seen.has_header("cookie"));
    for (const auto& [name, value] : seen.headers) EXPECT_EQ(value.find("tok-7f3a"), std::string::npos) << name;
    EXPECT_EQ(seen.target.find("tok-7f3a"), std::string::npos);
  }

  // Within the origin the credentials go on: the source itself may need them.
  api.set("GET", "/download/here.jar", Reply{.status = 200, .body = "own"});
  redirect("/download/b.jar", 302, "/download/here.jar");
  auto here = client->send({.url = api.url("/download/b.jar"), .headers = secrets, .redirects = Redirects::Storage});
  ASSERT_TRUE(here) << here.error().text;
  EXPECT_EQ(api.requests_to("/download/here.jar").at(0).header("authorization"), "Bearer tok-7f3a");
}

// libcurl gives the credentials back to any hop on the first origin's host and port: once
// a chain has left that origin, a hop back to it is refused while the request carries
// them. Without credentials, or without leaving, the chain is followed.
TEST_F(StorageRedirect, ChainThatComesBackToTheFirstOriginIsRefusedWithCredentials) {
  FakeApi third("127.0.0.2");
  third.set_prefix_handler("GET", "/", [](const auto&) {
    return Reply{.status = 200, .body = "file-bytes", .content_type = "application/octet-stream"};
  });
  const auto hop = [](FakeApi& from, std::string_view path, const std::string& to) {
    Reply away{.status = 302};
    away.headers = {{"Location", to}};
    from.set("GET", path, away);
  };
  api.set("GET", "/download/back.jar", Reply{.status = 200, .body = "file-bytes"});
  // A -> B -> A
  redirect("/download/ab.jar", 302, storage.url("/to-a"));
  hop(storage, "/to-a", api.url("/download/back.jar"));
  // A -> B -> C -> A, C on another loopback address
  redirect("/download/abc.jar", 302, storage.url("/to-c"));
  hop(storage, "/to-c", third.url("/to-a"));
  hop(third, "/to-a", api.url("/download/back.jar"));
  // A -> A -> B: the chain leaves only at its last hop
  redirect("/download/aab.jar", 302, "/download/ab-next.jar");
  redirect("/download/ab-next.jar", 302, storage.url("/bucket/a.jar"));
  // A -> B
  redirect("/download/a.jar", 302, storage.url("/bucket/a.jar"));

  const Headers token = {{"Authorization", "Bearer tok-7f3a"}};
  const Headers cookie = {{"Cookie", "session=tok-7f3a"}};
  struct Case {
    const char* what;
    const char* path;
    Headers headers;
    bool arrives;
  };
  const Case cases[] = {
      {"A B A with the token", "/download/ab.jar", token, false},
      {"A B A with the cookie", "/download/ab.jar", cookie, false},
      {"A B C A with the token", "/download/abc.jar", token, false},
      {"A B A without credentials", "/download/ab.jar", {}, true},
      {"A B C A without credentials", "/download/abc.jar", {}, true},
      {"A A B with the token", "/download/aab.jar", token, true},
      {"A B with the token", "/download/a.jar", token, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    api.clear_log();
    std::expected<Response, Error> resp;
    const auto text = test::capture_console([&] {
      resp = client->send({.url = api.url(c.path), .headers = c.headers, .redirects = Redirects::Storage});
    });
    // No credential reaches A once the chain has left it.
    for (const auto& seen : api.requests_to("/download/back.jar")) {
      EXPECT_FALSE(seen.has_header("authorization"));
      EXPECT_FALSE(seen.has_header("cookie"));
    }
    EXPECT_EQ(resp.has_value(), c.arrives) << (resp ? resp->body : resp.error().text);
    if (resp.has_value() != c.arrives) continue;
    if (c.arrives) {
      EXPECT_EQ(resp->body, "file-bytes");
      EXPECT_EQ(text.out + text.err, "");
    } else {
      EXPECT_EQ(resp.error().kind, ErrorKind::Send);
      EXPECT_EQ(api.count("/download/back.jar"), 0u);
      EXPECT_EQ(text.out + text.err, "[http] redirect to http://127.0.0.1:" + std::to_string(api.port()) +
                                         " refused for " + api.url(c.path) + "\n");
    }
  }
  for (const auto& seen : third.requests()) {
    EXPECT_FALSE(seen.has_header("authorization"));
    EXPECT_FALSE(seen.has_header("cookie"));
  }
}

// A request that sends a body takes a redirect as its answer: its body is neither sent
// to another origin nor dropped on the way to the same one. (A 303 says where to look
// instead: below.)
TEST_F(StorageRedirect, ARequestWithABodyAnswersTheRedirectsStatus) {
  for (const char* method : {"POST", "PUT"}) {
    api.set_prefix_handler(method, "/landing", [](const auto&) { return Reply::json(200, {{"landed", true}}); });
    storage.set_prefix_handler(method, "/", [](const auto&) { return Reply::json(200, {{"landed", true}}); });
  }
  for (const int status : {301, 302, 307, 308}) {
    for (const char* method : {"POST", "PUT"}) {
      for (const bool same_origin : {true, false}) {
        SCOPED_TRACE(std::to_string(status) + " " + method + (same_origin ? " same origin" : " other origin"));
        api.clear_log();
        storage.clear_log();
        Reply away{.status = status};
        away.headers = {{"Location", same_origin ? std::string("/landing") : storage.url("/landing")}};
        api.set(method, "/start", away);
        for (const Redirects rule : {Redirects::ByContent, Redirects::Storage}) {
          auto resp = client->send({.method = method, .url = api.url("/start"), .body = R"({"name":"x"})",
                                    .redirects = rule});
          ASSERT_TRUE(resp) << resp.error().text;
          EXPECT_EQ(resp->status, status);
        }
        EXPECT_EQ(api.count("/landing"), 0u);
        EXPECT_TRUE(storage.requests().empty());
      }
    }
  }
}

// A 303 is followed with a GET and no body, whatever the method; the rules of the
// request's origin still hold for the GET, and one that sent a body stays on its origin.
TEST_F(StorageRedirect, A303IsFollowedAsAGetWithoutABody) {
  api.set("GET", "/landing", Reply{.status = 200, .body = "landed"});
  storage.clear_log();
  struct Case {
    const char* what;
    Request req;
    bool elsewhere;  // the 303 leads to another origin
  };
  const Case cases[] = {
      {"a DELETE", {.method = "DELETE"}, false},
      {"a DELETE with a body", {.method = "DELETE", .body = "gone"}, false},
      {"a POST", {.method = "POST", .headers = {{"Content-Type", "application/json"}}, .body = R"({"a":1})"}, false},
      {"a PUT", {.method = "PUT", .body = "x"}, false},
      {"a DELETE to storage", {.method = "DELETE"}, true},
      {"a DELETE with a token", {.method = "DELETE", .headers = {{"Authorization", "Bearer tok-7f3a"}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    api.clear_log();
    storage.clear_log();
    Reply see_other{.status = 303};
    see_other.headers = {{"Location", c.elsewhere ? storage.url("/landing") : std::string("/landing")}};
    api.set(c.req.method, "/start", see_other);
    Request req = c.req;
    req.url = api.url("/start");
    auto resp = client->send(req);
    ASSERT_TRUE(resp) << resp.error().text;
    EXPECT_EQ(resp->status, 200);
    auto& landed = c.elsewhere ? storage : api;
    const auto seen = landed.requests_to("/landing");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].body, "");
    EXPECT_FALSE(seen[0].has_header("content-length"));
    EXPECT_FALSE(seen[0].has_header("content-type"));
    EXPECT_EQ(seen[0].has_header("authorization"), c.req.headers.size() == 1 && !c.elsewhere &&
                                                       c.req.headers[0].first == "Authorization");
  }

  // With a token, or after a body, a 303 elsewhere is refused like any other redirect
  // elsewhere: the answer never comes from where the request did not go.
  Reply away{.status = 303};
  away.headers = {{"Location", storage.url("/landing")}};
  const Request refused[] = {
      {.method = "DELETE", .headers = {{"Authorization", "Bearer tok-7f3a"}}},
      {.method = "POST", .body = R"({"password":"hunter2"})"},
      {.method = "DELETE", .body = "gone"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.method + (r.body ? " with a body" : " with a token"));
    storage.clear_log();
    api.set(r.method, "/start", away);
    Request req = r;
    req.url = api.url("/start");
    std::expected<Response, Error> resp;
    test::capture_console([&] { resp = client->send(req); });
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().kind, ErrorKind::Send);
    EXPECT_TRUE(storage.requests().empty());
  }
}

// A refused redirect is one console line: where it led and the request's address,
// its query (where tokens travel) left out.
TEST_F(StorageRedirect, RefusedRedirectWritesOneLineWithoutTheQuery) {
  redirect("/api/client/account/whoami", 302, storage.url("/elsewhere"));
  std::expected<Response, Error> resp;
  const auto text = test::capture_console([&] {
    resp = client->send({.url = api.url("/api/client/account/whoami?session_token=hand-9c1"),
                         .headers = {{"Authorization", "Bearer tok-7f3a"}}});
  });
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().kind, ErrorKind::Send);
  EXPECT_TRUE(storage.requests().empty());
  const std::string all = text.out + text.err;
  EXPECT_EQ(all, "[http] redirect to http://127.0.0.1:" + std::to_string(storage.port()) + " refused for " +
                     api.url("/api/client/account/whoami") + "\n");
}

TEST(AddressForLog, LeavesOutUserQueryAndFragment) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://api.example/a/b?token=x&y=2#frag", "https://api.example/a/b"},
      {"https://user:pass@api.example:8443/p", "https://api.example:8443/p"},
      {"http://127.0.0.1:81/download/a%20b.jar?mode=x", "http://127.0.0.1:81/download/a%20b.jar"},
      {"not an address", "an unreadable address"},
  };
  for (const auto& c : cases) EXPECT_EQ(address_for_log(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace vella::http
