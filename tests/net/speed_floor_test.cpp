// The downloads' bounds in the HTTP client: a floor on speed that a trickle fails and
// a slow but honest source passes, and a ceiling on a streamed body.

#include "platform/http/http_client.hpp"
#include "platform/http/speed_floor.hpp"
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

// Bursts now and then that keep a connection open but average under the floor: 8 KiB
// every 25 s against 1 KiB/s over 30 s, scaled to a 1.2 s window.
TEST_F(SpeedFloorTest, BurstsUnderTheFloorFailTheAttemptWithinAWindow) {
  auto bursty_client = Client::create({.low_speed_limit = 1024, .low_speed_time = 1200ms});
  api.set("GET", "/bursts", dripping(20 * 1024, 328, 1000ms));
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t got = 0;
  const auto r = bursty_client->stream({.url = api.url("/bursts")}, [&](std::string_view chunk) {
    got += chunk.size();
    return true;
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().timed_out);
  EXPECT_LT(got, 20u * 1024);
  // The whole body would take a minute; the floor ends it after about one window.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
}

// A request with a whole-exchange limit may wait for its reply's head within that
// limit; one without is left once the floor's window passes in silence.
TEST_F(SpeedFloorTest, FloorWaitsForTheHeadOnlyWhenTheRequestHasALimit) {
  auto short_floor = Client::create({.low_speed_limit = 1024, .low_speed_time = 500ms});
  api.set("GET", "/thinks", Reply{.status = 200, .body = R"({"done":true})", .delay = 2000ms});
  const auto limited = short_floor->send({.url = api.url("/thinks"), .timeout = 20s});
  ASSERT_TRUE(limited) << limited.error().text;
  EXPECT_EQ(limited->body, R"({"done":true})");

  const auto unlimited = short_floor->send({.url = api.url("/thinks")});
  ASSERT_FALSE(unlimited);
  EXPECT_EQ(unlimited.error().kind, ErrorKind::Send);
  EXPECT_TRUE(unlimited.error().timed_out);
}

TEST(SpeedFloorWindow, JudgesTheBytesOfTheWholeLastWindow) {
  using Clock = SpeedFloor::Clock;
  struct Case {
    const char* name;
    std::uint64_t bytes;          // each arrival
    std::chrono::milliseconds every;
    std::chrono::seconds until;   // how long the source keeps this up
    std::optional<std::chrono::seconds> fails_by;  // none: never fails
  } cases[] = {
      {"8 KiB every 25 s", 8 * 1024, 25000ms, 120s, 31s},
      {"2 B/s", 2, 1000ms, 120s, 31s},
      {"50 KiB/s in 5 KiB steps", 5 * 1024, 100ms, 120s, std::nullopt},
      {"30 KiB every 25 s", 30 * 1024, 25000ms, 120s, std::nullopt},
      {"silence", 0, 1000ms, 120s, 31s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeedFloor floor(1024, 30s);
    const Clock::time_point t0{};
    floor.start(t0);
    std::optional<Clock::duration> failed;
    auto next = t0;
    for (auto now = t0; now <= t0 + c.until && !failed; now += 100ms) {
      while (next <= now) {
        floor.add(c.bytes, next);
        next += c.every;
      }
      if (floor.too_slow(now)) failed = now - t0;
    }
    if (c.fails_by) {
      ASSERT_TRUE(failed.has_value());
      EXPECT_GE(*failed, 30s);  // never before a whole window
      EXPECT_LE(*failed, *c.fails_by);
    } else {
      EXPECT_FALSE(failed.has_value());
    }
  }
  SpeedFloor stopped(1024, 30s);
  stopped.start(Clock::time_point{});
  stopped.stop();
  EXPECT_FALSE(stopped.too_slow(Clock::time_point{} + 60s));
}

// An even source at or above the floor passes for minutes, whatever its pieces and
// when they fall against the slots; one just under it fails within a window and a slot.
TEST(SpeedFloorWindow, SteadySourceAtTheFloorPassesAndJustUnderFails) {
  using Clock = SpeedFloor::Clock;
  using std::chrono::nanoseconds;
  struct Case {
    const char* name;
    std::uint64_t rate;   // bytes a second
    std::uint64_t piece;  // bytes an arrival
    std::chrono::milliseconds phase;  // the first arrival after the start
    bool fails;
  } cases[] = {
      {"1024 B/s in 1024 B", 1024, 1024, 0ms, false},
      {"1024 B/s in 1024 B, late", 1024, 1024, 999ms, false},
      {"1024 B/s in 256 B", 1024, 256, 130ms, false},
      {"1024 B/s in 16 B", 1024, 16, 7ms, false},
      {"1024 B/s in 2048 B", 1024, 2048, 1500ms, false},
      {"1058 B/s in 1 B", 1058, 1, 0ms, false},
      {"1058 B/s in 100 B", 1058, 100, 0ms, false},
      {"1058 B/s in 1000 B", 1058, 1000, 420ms, false},
      {"1100 B/s in 100 B", 1100, 100, 50ms, false},
      {"1100 B/s in 2000 B", 1100, 2000, 900ms, false},
      {"1000 B/s in 100 B", 1000, 100, 0ms, true},
      {"1000 B/s in 1000 B", 1000, 1000, 500ms, true},
      {"900 B/s in 90 B", 900, 90, 0ms, true},
      {"900 B/s in 4500 B", 900, 4500, 2000ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeedFloor floor(1024, 30s);
    const Clock::time_point t0{};
    floor.start(t0);
    const auto arrival = [&](std::uint64_t i) {
      return t0 + c.phase + nanoseconds(static_cast<std::int64_t>(i * c.piece * 1'000'000'000 / c.rate));
    };
    std::uint64_t next = 0;
    std::optional<Clock::duration> failed;
    for (auto now = t0; now <= t0 + 300s && !failed; now += 10ms) {
      for (; arrival(next) <= now; ++next) floor.add(c.piece, arrival(next));
      if (floor.too_slow(now)) failed = now - t0;
    }
    if (c.fails) {
      ASSERT_TRUE(failed.has_value());
      EXPECT_GE(*failed, 30s);
      EXPECT_LE(*failed, 31s);
    } else {
      EXPECT_FALSE(failed.has_value())
          << std::chrono::duration<double>(failed.value_or(Clock::duration{})).count() << " s";
    }
  }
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
      EXPECT_EQ(r.error().text, "error decoding response body") << row.path;
    }
    EXPECT_LE(got, row.most_to_sink) << row.path;
  }
}

}  // namespace
}  // namespace vella::http
