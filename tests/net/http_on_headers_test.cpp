// The response-headers hook of the HTTP client: seen once, before the body, and able
// to end the transfer there.

#include "platform/http/http_client.hpp"
#include "platform/http/status_text.hpp"
#include "support/fake_api.hpp"

#include <gtest/gtest.h>

namespace vella::http {
namespace {

TEST(HttpOnHeaders, SeesTheFinalStatusBeforeTheBodyAndCanRefuseIt) {
  test::FakeApi api;
  api.set("GET", "/moved", {.status = 302, .headers = {{"Location", "/data"}}});
  api.set("GET", "/data", {.status = 200, .body = std::string(100000, 'x'), .content_type = "application/octet-stream"});
  api.set("GET", "/missing", {.status = 404, .body = "no"});
  auto client = Client::create();

  std::vector<long> seen;
  std::size_t body_at_headers = 0, body = 0;
  Request req{.url = api.url("/moved")};
  req.on_final_headers = [&](long status, const Headers& h) {
    seen.push_back(status);
    body_at_headers = body;
    for (const auto& [k, v] : h)
      if (k == "Content-Length") EXPECT_EQ(v, "100000");
    return true;
  };
  auto ok = client->stream(req, [&](std::string_view c) {
    body += c.size();
    return true;
  });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(seen, std::vector<long>{200});
  EXPECT_EQ(body_at_headers, 0u);
  EXPECT_EQ(body, 100000u);

  req.url = api.url("/missing");
  req.on_final_headers = [](long status, const Headers&) { return status == 200; };
  body = 0;
  auto refused = client->stream(req, [&](std::string_view c) {
    body += c.size();
    return true;
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::Aborted);
  EXPECT_EQ(body, 0u);
}

TEST(HttpStatusText, ReasonPhrases) {
  EXPECT_EQ(status_text(404), "HTTP 404 Not Found");
  EXPECT_EQ(status_text(503), "HTTP 503 Service Unavailable");
  EXPECT_EQ(status_text(599), "HTTP 599 <unknown status code>");
}

}  // namespace
}  // namespace vella::http
