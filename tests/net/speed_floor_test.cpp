// The downloads' bounds in the HTTP client: a floor on speed that a trickle fails and
// a slow but honest source passes, and a ceiling on a streamed body.

#include "platform/http/http_client.hpp"
#include "support/command_env.hpp"
#include "support/fake_api.hpp"

#include <gtest/gtest.h>

namespace vella::http {
namespace {

using namespace std::chrono_literals;
using test::FakeApi;
using test::Reply;

Reply dripping(std::size_t bytes, std::size_t step, std::chrono::milliseconds interval) {
  Reply r{.status = 200, .body = std::string(bytes, 'd'), .content_type = "application/octet-stream"};
  r.drip_bytes = step;
  r.drip_interval = interval;
  return r;
}

class SpeedFloorTest : public ::testing::Test {
 protected:
  // The floor's window, shortened: a trickle fails within a few seconds, not 30.
  ClientPtr client = Client::create({.low_speed_limit = 1024, .low_speed_time = 2s});
  test::CommandEnv env;
  FakeApi api;

  std::expected<std::uint64_t, Error> download(std::string_view path) {
    std::uint64_t got = 0;
    auto r = client->stream({.url = api.url(path)}, [&](std::string_view chunk) {
      got += chunk.size();
      return true;
    });
    if (!r) return std::unexpected(r.error());
    return got;
  }
};

TEST_F(SpeedFloorTest, TrickleOfTwoBytesASecondFailsTheAttempt) {
  // A kilobyte at 2 bytes a second would hold the download for more than 8 minutes.
  api.set("GET", "/trickle", dripping(1024, 2, 1000ms));
  const auto started = std::chrono::steady_clock::now();
  const auto r = download("/trickle");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().timed_out);
  EXPECT_TRUE(r.error().kind == ErrorKind::Body || r.error().kind == ErrorKind::Send);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(SpeedFloorTest, SlowButHonestSourcePasses) {
  // 50 KiB/s for three windows of the floor: 5 KiB every 100 ms.
  api.set("GET", "/slow", dripping(300 * 1024, 5 * 1024, 100ms));
  const auto r = download("/slow");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, 300u * 1024);
}

TEST_F(SpeedFloorTest, StreamedBodyStopsAtItsCeiling) {
  api.set("GET", "/announced", Reply::flooding(8ull << 30, true));
  api.set("GET", "/endless", Reply::flooding(Reply::kEndless, false));
  Reply fits{.status = 200, .body = std::string(5000, 'f'), .content_type = "application/octet-stream"};
  api.set("GET", "/fits", fits);

  struct Row {
    const char* path;
    bool ok;
    std::uint64_t most_to_sink;
  };
  for (const Row& row : {Row{"/announced", false, 0}, Row{"/endless", false, 1u << 20}, Row{"/fits", true, 5000}}) {
    std::uint64_t got = 0;
    Request req{.url = api.url(row.path)};
    req.max_streamed = 1u << 20;
    const auto r = client->stream(req, [&](std::string_view chunk) {
      got += chunk.size();
      return true;
    });
    EXPECT_EQ(r.has_value(), row.ok) << row.path;
    if (!r) {
      EXPECT_EQ(r.error().kind, ErrorKind::Body) << row.path;
      EXPECT_EQ(r.error().text, kDecodeErrorText) << row.path;
    }
    EXPECT_LE(got, row.most_to_sink) << row.path;
  }
}

}  // namespace
}  // namespace vella::http
