// Redirects followed one hop at a time, each hop decided from what libcurl itself read:
// the reply's status, and the next address as libcurl resolved it. No form of a reply's
// head and no spelling of a host makes the check and the request disagree.

#include "platform/http/http_client.hpp"
#include "support/console_capture.hpp"
#include "support/fake_api.hpp"
#include "support/raw_server.hpp"
#include "support/redirect_forms.hpp"

#include <gtest/gtest.h>

namespace vella::http {
namespace {

using test::FakeApi;
using test::HeadForm;
using test::kHeadForms;
using test::kSpellings;
using test::libcurl_converts_idn;
using test::RawRequest;
using test::RawServer;
using test::redirect_head;
using test::Reply;
using test::spelled_url;

const Headers kCredentials = {{"Authorization", "Bearer tok-7f3a"}, {"Cookie", "session=tok-7f3a"}};

class RedirectHops : public ::testing::Test {
 protected:
  test::Utf8Locale locale;
  ClientPtr client = Client::create();

  // Whether a plain request to `url` reaches `api` at `path` (the spelling is live here).
  bool reaches(FakeApi& api, const std::string& url, const std::string& path) {
    const auto before = api.count(path);
    auto resp = client->send({.url = url, .timeout = std::chrono::seconds(10)});
    return resp && api.count(path) == before + 1;
  }
};

// A download (storage rules, with the token and a cookie) goes A -> B, and B sends it
// back to A in every head form and spelling: A never sees either credential again.
TEST_F(RedirectHops, NoHeadOrSpellingBringsTheCredentialsBackToTheFirstOrigin) {
  FakeApi api;
  RawServer storage;
  api.set("GET", "/api/secret-x", Reply{.status = 200, .body = "file-bytes"});
  api.set("GET", "/api/ping", Reply{.status = 200});
  Reply away{.status = 302};
  away.headers = {{"Location", storage.url("/hop")}};
  api.set("GET", "/download/a.jar", away);

  std::string back_to;
  const HeadForm* form = nullptr;
  storage.set_reply([&](const RawRequest&) { return redirect_head(*form, back_to); });

  for (const auto& spelling : kSpellings) {
    if (!spelling.plain && !libcurl_converts_idn()) continue;
    ASSERT_TRUE(reaches(api, spelled_url(spelling, api.port(), "/api/ping"), "/api/ping")) << spelling.name;
    back_to = spelled_url(spelling, api.port(), "/api/secret-x");
    for (const auto& f : kHeadForms) {
      form = &f;
      SCOPED_TRACE(std::string(f.name) + ", " + spelling.name);
      api.clear_log();
      std::string got;
      std::expected<Response, Error> resp;
      const auto text = test::capture_console([&] {
        resp = client->stream({.url = api.url("/download/a.jar"),
                               .headers = kCredentials,
                               .error_body = false,
                               .redirects = Redirects::Storage},
                              [&](std::string_view chunk) {
                                got.append(chunk);
                                return true;
                              });
      });
      for (const auto& seen : api.requests_to("/api/secret-x")) {
        EXPECT_FALSE(seen.has_header("authorization"));
        EXPECT_FALSE(seen.has_header("cookie"));
      }
      if (spelling.plain) {
        // Back on the first origin by name: refused while the request carries them.
        EXPECT_FALSE(resp) << resp->status;
        if (resp) continue;
        EXPECT_EQ(resp.error().kind, ErrorKind::Send);
        EXPECT_EQ(api.count("/api/secret-x"), 0u);
        EXPECT_EQ(text.out + text.err, "[http] redirect to http://127.0.0.1:" + std::to_string(api.port()) +
                                           " refused for " + api.url("/download/a.jar") + "\n");
      } else {
        // Another name for all the client knows: followed, without them.
        EXPECT_TRUE(resp) << resp.error().text;
        if (!resp) continue;
        EXPECT_EQ(resp->status, 200);
        EXPECT_EQ(got, "file-bytes");
        EXPECT_EQ(api.count("/api/secret-x"), 1u);
      }
    }
  }
}

// Requests that must stay on their origin (a credential, a secret in the address, API
// calls) refuse a hop elsewhere in every head form, and a hop to a host that is not plain
// ASCII, whatever it stands for.
TEST_F(RedirectHops, SameOriginRequestsRefuseEveryFormOfAHopElsewhere) {
  RawServer api;
  FakeApi other;
  other.set_prefix_handler("GET", "/", [](const auto&) { return Reply{.status = 200, .body = "other"}; });
  other.set_prefix_handler("DELETE", "/", [](const auto&) { return Reply{.status = 200, .body = "other"}; });
  std::string to;
  const HeadForm* form = nullptr;
  api.set_reply([&](const RawRequest& r) {
    if (r.target == "/landing") return std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere");
    return redirect_head(*form, to);
  });

  struct Kind {
    const char* name;
    Request req;
  };
  const Kind kinds[] = {
      {"a token", {.headers = {{"Authorization", "Bearer tok-7f3a"}}}},
      {"a cookie", {.headers = {{"Cookie", "session=tok-7f3a"}}}},
      {"a DELETE with a token", {.method = "DELETE", .headers = {{"Authorization", "Bearer tok-7f3a"}}}},
      {"a secret in the address", {.secret_in_url = true}},
      {"an API call", {.redirects = Redirects::OwnOrigin}},
  };
  std::vector<std::pair<std::string, std::string>> targets;  // (row name, where the hop leads)
  for (const auto& f : kHeadForms) targets.emplace_back(f.name, other.url("/landing"));
  for (const auto& s : kSpellings)
    if (!s.plain && libcurl_converts_idn())
      targets.emplace_back(std::string("plain, to its own port spelled with ") + s.name,
                           spelled_url(s, api.port(), "/landing"));

  for (const auto& kind : kinds) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      form = i < std::size(kHeadForms) ? &kHeadForms[i] : &kHeadForms[0];
      to = targets[i].second;
      SCOPED_TRACE(std::string(kind.name) + ": " + targets[i].first);
      api.clear_log();
      Request req = kind.req;
      req.url = api.url("/start?session_token=hand-9c1");
      std::expected<Response, Error> resp;
      const auto text = test::capture_console([&] { resp = client->send(req); });
      EXPECT_FALSE(resp) << resp->body;
      if (resp) continue;
      EXPECT_EQ(resp.error().kind, ErrorKind::Send);
      EXPECT_EQ(api.requests().size(), 1u);
      EXPECT_NE((text.out + text.err).find("[http] redirect to "), std::string::npos);
      EXPECT_EQ((text.out + text.err).find("hand-9c1"), std::string::npos);
    }
  }
  EXPECT_TRUE(other.requests().empty());

  // Within the origin the hop is taken, with the credential.
  form = &kHeadForms[1];
  to = "/landing";
  api.clear_log();
  auto here = client->send({.url = api.url("/start"), .headers = {{"Authorization", "Bearer tok-7f3a"}}});
  ASSERT_TRUE(here) << here.error().text;
  EXPECT_EQ(here->body, "here");
  ASSERT_EQ(api.requests().size(), 2u);
  EXPECT_EQ(api.requests()[1].target, "/landing");
  EXPECT_TRUE(api.requests()[1].has_header("authorization"));
}

// The final reply is read as libcurl reads it: its status from libcurl, a new reply only
// after the blank line that ends a head, so a line that looks like a status line is a
// header of the reply it stands in.
TEST_F(RedirectHops, TheReplyIsReadAsLibcurlReadsIt) {
  RawServer peer;
  struct Case {
    const char* name;
    const char* reply;
    long status;
    std::vector<std::string> names;  // the final reply's header names, in order
  };
  const Case cases[] = {
      {"blanks before the code", "HTTP/1.1  200 OK\r\nX-A: 1\r\nContent-Length: 2\r\n\r\nok", 200,
       {"X-A", "Content-Length"}},
      {"a status-like header", "HTTP/1.1 200 OK\r\nX-A: 1\r\nHTTP/1.1 404 Gone: x\r\nContent-Length: 2\r\n\r\nok", 200,
       {"X-A", "HTTP/1.1 404 Gone", "Content-Length"}},
      {"an interim reply first", "HTTP/1.1 100 Continue\r\nX-I: 1\r\n\r\nHTTP/1.1 200 OK\r\nX-B: 2\r\nContent-Length: 2\r\n\r\nok",
       200, {"X-B", "Content-Length"}},
      {"trailers after a chunked body",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nHTTP/1.1 500 X: y\r\nX-T: 1\r\n\r\n",
       200, {"X-A", "Transfer-Encoding"}},
      {"a 3xx without Location is an answer", "HTTP/1.1 \t304 Not Modified\r\nETag: \"e\"\r\n\r\n", 304, {"ETag"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.set_reply([&](const RawRequest&) { return std::string(c.reply); });
    long seen_status = 0;
    auto resp = client->send({.url = peer.url("/x"), .on_final_headers = [&](long status, const Headers&) {
                                seen_status = status;
                                return true;
                              }});
    EXPECT_TRUE(resp) << resp.error().text;
    if (!resp) continue;
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(seen_status, c.status);
    std::vector<std::string> names;
    for (const auto& [name, value] : resp->headers) names.push_back(name);
    EXPECT_EQ(names, c.names);
    if (c.status == 200) {
      EXPECT_EQ(resp->body, "ok");
    }
  }
}

// A redirect's own body is read past, never handed on, and bounded: a redirect that never
// ends its body fails the request instead of holding it. Hops on one origin share a
// connection.
TEST_F(RedirectHops, ARedirectsBodyIsDroppedBoundedAndItsConnectionReused) {
  FakeApi api;
  api.set("GET", "/end", Reply{.status = 200, .body = "end-bytes"});
  Reply moved{.status = 302, .body = std::string(20000, 'm'), .content_type = "text/html"};
  moved.headers = {{"Location", "/end"}};
  api.set("GET", "/moved", moved);
  std::string got;
  auto resp = client->stream({.url = api.url("/moved")}, [&](std::string_view chunk) {
    got.append(chunk);
    return true;
  });
  ASSERT_TRUE(resp) << resp.error().text;
  EXPECT_EQ(got, "end-bytes");
  ASSERT_EQ(api.requests().size(), 2u);
  EXPECT_EQ(api.requests()[0].remote_port, api.requests()[1].remote_port);

  Reply endless = Reply::flooding(Reply::kEndless, false);
  endless.status = 302;
  endless.headers = {{"Location", "/end"}};
  api.set("GET", "/endless", endless);
  api.clear_log();
  auto cut = client->send({.url = api.url("/endless")});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, ErrorKind::Send);
  EXPECT_EQ(api.count("/end"), 0u);
}

}  // namespace
}  // namespace vella::http
