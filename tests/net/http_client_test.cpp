// The shared HTTP client against a real server on 127.0.0.1.

#include "platform/http/http_client.hpp"
#include "support/command_env.hpp"
#include "support/eventually.hpp"
#include "support/fake_api.hpp"
#include "support/ports.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

namespace vella::http {
namespace {

using namespace std::chrono_literals;
using test::FakeApi;
using test::Reply;

using test::closed_port;

class HttpClientTest : public ::testing::Test {
 protected:
  test::CommandEnv env;
  FakeApi api;
  ClientPtr client = Client::create();
};

TEST_F(HttpClientTest, GetReadsStatusHeadersAndBody) {
  Reply r = Reply::json(201, {{"k", "в"}});
  r.headers = {{"ETag", "\"v7\""}, {"X-Two", "a"}};
  api.set("GET", "/x", r);
  auto resp = client->send({.url = api.url("/x?q=1")});
  ASSERT_TRUE(resp) << resp.error().text;
  EXPECT_EQ(resp->status, 201);
  EXPECT_TRUE(resp->success());
  EXPECT_EQ(resp->body, R"({"k":"в"})");
  EXPECT_EQ(resp->etag(), "\"v7\"");
  EXPECT_EQ(resp->header("x-two"), "a");
  const auto seen = api.requests_to("/x");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "q=1");
  // No User-Agent and no header of the launcher's own.
  EXPECT_FALSE(seen[0].has_header("user-agent"));
  EXPECT_FALSE(seen[0].has_header("authorization"));
}

TEST_F(HttpClientTest, PostSendsTheBodyWithOnlyTheGivenContentType) {
  api.set("POST", "/p", Reply::json(200, {}));
  Request req{.method = "POST", .url = api.url("/p"), .headers = {{"Content-Type", "application/json"}},
              .body = R"({"a":1})"};
  ASSERT_TRUE(client->send(req));
  Request bare{.method = "PUT", .url = api.url("/p"), .body = "raw"};
  api.set("PUT", "/p", Reply::json(200, {}));
  ASSERT_TRUE(client->send(bare));
  const auto seen = api.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_FALSE(seen[0].has_header("expect"));
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].body, "raw");
  EXPECT_FALSE(seen[1].has_header("content-type"));
}

TEST_F(HttpClientTest, HeaderWithLineBreakIsRefusedBeforeAnythingIsSent) {
  for (const std::string& bad : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    auto resp = client->send({.url = api.url("/x"), .headers = {{"Authorization", "Bearer " + bad}}});
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().kind, ErrorKind::InvalidRequest);
  }
  auto bad_name = client->send({.url = api.url("/x"), .headers = {{"X Bad", "v"}}});
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().kind, ErrorKind::InvalidRequest);
  EXPECT_TRUE(api.requests().empty());
}

TEST_F(HttpClientTest, UnreachableAddressGivesTheSendErrorText) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/client/catalog/packs";
  auto resp = client->send({.url = url});
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().kind, ErrorKind::Send);
  EXPECT_EQ(resp.error().text, "error sending request for url (" + url + ")");
  auto bad = client->send({.url = "/api/client/catalog/packs"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "error sending request for url (/api/client/catalog/packs)");
}

TEST_F(HttpClientTest, TruncatedBodyIsABodyError) {
  Reply r = Reply::json(200, {{"packs", std::string(5000, 'x')}});
  r.truncate_at = 100;
  api.set("GET", "/t", r);
  auto resp = client->send({.url = api.url("/t")});
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().kind, ErrorKind::Body);
  EXPECT_EQ(resp.error().text, "error decoding response body");
}

TEST_F(HttpClientTest, PerRequestTimeoutEndsAHangingRequest) {
  api.set("GET", "/hang", Reply{.hang = true});
  const auto start = std::chrono::steady_clock::now();
  auto resp = client->send({.url = api.url("/hang"), .timeout = 300ms});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().kind, ErrorKind::Send);
  EXPECT_TRUE(resp.error().timed_out);
  EXPECT_LT(took, 30s);  // the reply never comes: only the limit ends it
}

TEST_F(HttpClientTest, AbortPredicateAndStopTokenEndARequestPromptly) {
  api.set("GET", "/hang", Reply{.hang = true});
  for (int variant = 0; variant < 2; ++variant) {
    std::atomic<bool> flag{false};
    std::stop_source source;
    Request req{.url = api.url("/hang")};
    if (variant == 0)
      req.abort = [&] { return flag.load(); };
    else
      req.stop = source.get_token();
    std::chrono::steady_clock::time_point asked;
    const std::size_t before = api.count("/hang");
    std::thread canceller([&] {
      // Asked once the request is held at the server.
      test::eventually([&] { return api.count("/hang") > before; });
      asked = std::chrono::steady_clock::now();
      if (variant == 0)
        flag = true;
      else
        source.request_stop();
    });
    auto resp = client->send(req);
    const auto ended = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().kind, ErrorKind::Aborted);
    // Checked at least every 100 ms; the reply never comes, so only the ask ends it. The
    // margin is for sanitizers on a loaded machine.
    EXPECT_LT(ended - asked, 10s);
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTenAndOnlyToHttp) {
  for (int i = 0; i < 11; ++i) {
    Reply r{.status = 302};
    r.headers = {{"Location", "/r" + std::to_string(i + 1)}};
    api.set("GET", "/r" + std::to_string(i), r);
  }
  api.set("GET", "/r11", Reply::json(200, {{"end", true}}));
  auto ten = client->send({.url = api.url("/r1")});
  ASSERT_TRUE(ten) << ten.error().text;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->effective_url, api.url("/r11"));
  auto eleven = client->send({.url = api.url("/r0")});
  ASSERT_FALSE(eleven);

  // A protocol libcurl would follow if let: an FTP listener on loopback that must never
  // see a connection.
  const int ftp = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(ftp, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(ftp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(ftp, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(ftp, reinterpret_cast<sockaddr*>(&a), &len);
  Reply to_ftp{.status = 302};
  to_ftp.headers = {{"Location", "ftp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/pub/file"}};
  api.set("GET", "/ftp", to_ftp);
  auto followed = client->send({.url = api.url("/ftp"), .timeout = 5s});
  // Not followed: the redirect fails the request, or stands as the final response.
  EXPECT_TRUE(!followed || followed->status == 302);
  const int accepted = ::accept(ftp, nullptr, nullptr);
  EXPECT_LT(accepted, 0) << "the client connected to the FTP address";
  if (accepted >= 0) ::close(accepted);
  ::close(ftp);
}

// A request that carries a token never follows a redirect off its own origin: the other
// host's answer would be taken for the API's. (One with a body follows none at all.)
TEST_F(HttpClientTest, RedirectsOfRequestsWithSecretsStayOnTheirOrigin) {
  FakeApi other;
  other.set_prefix_handler("GET", "/", [](const auto&) { return Reply::json(200, {{"other", true}}); });
  other.set_prefix_handler("POST", "/", [](const auto&) { return Reply::json(200, {{"other", true}}); });
  other.set_prefix_handler("PUT", "/", [](const auto&) { return Reply::json(200, {{"other", true}}); });
  other.set_prefix_handler("DELETE", "/", [](const auto&) { return Reply::json(200, {{"other", true}}); });
  struct Kind {
    const char* name;
    Request req;
  };
  const Kind kinds[] = {
      {"GET with a token", {.headers = {{"Authorization", "Bearer tok"}}}},
      {"DELETE with a token", {.method = "DELETE", .headers = {{"authorization", "Bearer tok"}}}},
  };
  for (const int status : {301, 302, 303, 307, 308}) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::to_string(status) + " " + kind.name);
      api.clear_routes();
      Reply away{.status = status};
      away.headers = {{"Location", other.url("/landing")}};
      api.set(kind.req.method, "/start", away);
      Request req = kind.req;
      req.url = api.url("/start");
      auto resp = client->send(req);
      ASSERT_FALSE(resp) << resp->body;
      EXPECT_EQ(resp.error().kind, ErrorKind::Send);
      EXPECT_EQ(resp.error().text, send_error_text(req.url));
      EXPECT_TRUE(other.requests().empty()) << "the other port was asked";

      // The same redirect within the origin is followed.
      Reply here{.status = status};
      here.headers = {{"Location", "/landing"}};
      api.set(kind.req.method, "/start", here);
      api.set_prefix_handler("GET", "/landing", [](const auto&) { return Reply::json(200, {{"here", true}}); });
      api.set_prefix_handler(kind.req.method, "/landing", [](const auto&) { return Reply::json(200, {{"here", true}}); });
      auto followed = client->send(req);
      ASSERT_TRUE(followed) << followed.error().text;
      EXPECT_EQ(followed->body, R"({"here":true})");
    }
  }
  EXPECT_TRUE(other.requests().empty());

  // A plain GET without a credential keeps going wherever the redirect leads.
  Reply away{.status = 302};
  away.headers = {{"Location", other.url("/landing")}};
  api.set("GET", "/plain", away);
  auto plain = client->send({.url = api.url("/plain")});
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_EQ(plain->body, R"({"other":true})");
  EXPECT_EQ(other.requests().size(), 1u);
}

TEST(RedirectRule, OriginAndDowngrade) {
  struct Case {
    const char* from;
    const char* location;
    bool plain;    // allowed for a request without body or credential
    bool secret;   // allowed for one with
  } cases[] = {
      {"https://api.example/a", "/b", true, true},
      {"https://api.example/a/b", "../c?x=1", true, true},
      {"https://api.example/a", "https://API.Example:443/b", true, true},
      {"https://api.example/a", "https://api.example:8443/b", true, false},
      {"https://api.example/a", "https://cdn.example/b", true, false},
      {"https://api.example/a", "//cdn.example/b", true, false},
      {"https://api.example/a", "http://api.example/b", false, false},
      {"https://api.example/a", "HTTP://api.example/b", false, false},
      {"https://api.example/a", "http://api.example:443/b", false, false},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a", true, false},
      {"http://127.0.0.1:8080/a", "http://localhost:8080/a", true, false},
      {"http://127.0.0.1:80/a", "http://127.0.0.1/b", true, true},
      {"http://127.0.0.1:8080/a", "https://127.0.0.1:8080/a", true, false},
      {"http://127.0.0.1:8080/a", "http://[::1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.location);
    EXPECT_EQ(redirect_allowed(c.from, c.location, false), c.plain);
    EXPECT_EQ(redirect_allowed(c.from, c.location, true), c.secret);
  }
}

TEST_F(HttpClientTest, StalledTransferFailsUnderTheLowSpeedGuard) {
  auto slow = Client::create({.low_speed_time = 1s});
  // The headers and a first byte, then nothing until the test ends.
  Reply r{.status = 200, .body = std::string(64, 'x')};
  r.body_gate = std::make_shared<test::Gate>();
  r.body_gate_after = 1;
  api.set("GET", "/slow", r);
  const auto start = std::chrono::steady_clock::now();
  auto resp = slow->send({.url = api.url("/slow")});
  ASSERT_FALSE(resp);
  // Before or after the headers, depending on how fast they got through.
  EXPECT_TRUE(resp.error().kind == ErrorKind::Body || resp.error().kind == ErrorKind::Send);
  EXPECT_TRUE(resp.error().timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // the rest of the body never comes
}

TEST_F(HttpClientTest, StreamHandsTheBodyToTheSinkWithProgress) {
  const std::string big(300000, 'z');
  api.set("GET", "/big", Reply{.status = 200, .body = big, .content_type = "application/octet-stream"});
  std::string got;
  std::uint64_t last_received = 0, last_total = 0;
  auto resp = client->stream(
      {.url = api.url("/big")}, [&](std::string_view chunk) { got.append(chunk); return true; },
      [&](std::uint64_t received, std::uint64_t total) {
        last_received = received;
        last_total = total;
      });
  ASSERT_TRUE(resp) << resp.error().text;
  EXPECT_TRUE(resp->body.empty());
  EXPECT_EQ(got, big);
  EXPECT_EQ(last_total, big.size());
  EXPECT_LE(last_received, big.size());
  // A sink that says stop ends the transfer.
  auto stopped = client->stream({.url = api.url("/big")}, [](std::string_view) { return false; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::Aborted);
}

TEST_F(HttpClientTest, HeadersOnlyDoesNotWaitForTheBody) {
  // The body is held until the request has ended: a client that waited for it would
  // run into its time limit instead.
  Reply slow = Reply::json(200, {{"x", std::string(100, 'x')}});
  slow.body_gate = std::make_shared<test::Gate>();
  api.set("GET", "/slow", slow);
  auto resp = client->send({.url = api.url("/slow"), .timeout = 30s, .headers_only = true});
  slow.body_gate->open();
  ASSERT_TRUE(resp) << resp.error().text;
  EXPECT_EQ(resp->status, 200);
  EXPECT_TRUE(resp->body.empty());
}

TEST_F(HttpClientTest, OneClientServesManyThreadsAtOnce) {
  api.set_handler("GET", "/n", [](const test::RecordedRequest& r) {
    return Reply::json(200, {{"n", r.param("n").value_or("")}});
  });
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(t * 100 + i);
        auto resp = client->send({.url = api.url("/n?n=" + n)});
        if (resp && resp->body == "{\"n\":\"" + n + "\"}") ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 160);
}

TEST_F(HttpClientTest, IdleConnectionsAreReusedAcrossThreads) {
  api.set_json("GET", "/n", 200, {});
  for (int t = 0; t < 3; ++t) {
    std::thread([&] {
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->send({.url = api.url("/n")}));
    }).join();
  }
  std::set<int> connections;
  for (const auto& r : api.requests()) connections.insert(r.remote_port);
  EXPECT_EQ(api.requests().size(), 9u);
  EXPECT_EQ(connections.size(), 1u);
}

}  // namespace
}  // namespace vella::http
