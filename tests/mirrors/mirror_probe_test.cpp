// Mirror probes against real loopback servers: release check, connection timing,
// and the automatic choice.

#include "net/mirror_probe.hpp"
#include "net/mirror_table.hpp"
#include "support/command_env.hpp"
#include "support/fake_routes.hpp"
#include "support/peak_memory.hpp"
#include "support/ports.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vella::net {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using test::closed_port;

TEST(TimingEndpoint, PortsAndHosts) {
  struct Case {
    const char* url;
    // Null is expected for an unknown scheme without a port, a port above 65535 or with
    // non-digits, an empty host, a missing scheme and the empty string.
    std::optional<std::pair<std::string, int>> want;
  };
  // Defaults are 80 for http and ws, 443 for https and wss, and 21 for ftp. An explicit port wins,
  // scheme and host are lowercased, user info and IPv6 brackets are dropped, and an empty port
  // after the colon falls back to the default.
  const std::vector<Case> cases{
      {"http://m.example", std::pair<std::string, int>{"m.example", 80}},
      {"https://m.example/files", std::pair<std::string, int>{"m.example", 443}},
      {"ws://m.example", std::pair<std::string, int>{"m.example", 80}},
      {"wss://m.example", std::pair<std::string, int>{"m.example", 443}},
      {"ftp://m.example", std::pair<std::string, int>{"m.example", 21}},
      {"HTTP://M.Example", std::pair<std::string, int>{"m.example", 80}},
      {"http://127.0.0.1:8080/x", std::pair<std::string, int>{"127.0.0.1", 8080}},
      {"http://user:pw@m.example:81", std::pair<std::string, int>{"m.example", 81}},
      {"http://[::1]:8443/", std::pair<std::string, int>{"::1", 8443}},
      {"https://[::1]", std::pair<std::string, int>{"::1", 443}},
      {"http://m.example:", std::pair<std::string, int>{"m.example", 80}},
      {"gopher://m.example:70", std::pair<std::string, int>{"m.example", 70}},
      {"gopher://m.example", std::nullopt},
      {"http://m.example:99999", std::nullopt},
      {"http://m.example:8x", std::nullopt},
      {"http://:80", std::nullopt},
      {"m.example", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto ep = timing_endpoint(c.url);
    // Presence is asserted first, so a null result is never dereferenced below.
    ASSERT_EQ(ep.has_value(), c.want.has_value()) << c.url;
    if (ep) {
      EXPECT_EQ(ep->host, c.want->first) << c.url;
      EXPECT_EQ(ep->port, c.want->second) << c.url;
    }
  }
}

// The duration is cut to whole microseconds, then rounded up to milliseconds: 12,000,900 ns gives
// 12,000 µs and so 12 ms, 12,001 µs gives 13, 999 ns gives 0 µs and 0 ms, and 1 µs gives 1.
TEST(RoundTrip, WholeMillisecondsRoundedUpFromWholeMicroseconds) {
  EXPECT_EQ(round_trip_ms(12'000us), 12u);
  EXPECT_EQ(round_trip_ms(12'000'900ns), 12u);
  EXPECT_EQ(round_trip_ms(12'001us), 13u);
  EXPECT_EQ(round_trip_ms(999ns), 0u);
  EXPECT_EQ(round_trip_ms(1us), 1u);
}

// fastest_online returns null when nothing is online. Otherwise a lower time wins, a tie goes to
// the earlier entry, a timed mirror beats an untimed one, and with no times the first online entry
// wins.
TEST(FastestOnline, TiesAndMissingTimes) {
  // Empty name, country and region and primary false leave only url, online and rtt to vary.
  auto st = [](const char* url, bool online, std::optional<std::uint64_t> rtt) {
    return MirrorStatus{url, "", "", "", false, online, rtt};
  };
  // Offline entries are skipped even though they carry times.
  EXPECT_EQ(fastest_online({st("a", false, 1), st("b", false, 2)}), nullptr);
  std::vector<MirrorStatus> ties{st("a", false, 1), st("b", true, 5), st("c", true, 5)};
  EXPECT_EQ(fastest_online(ties)->url, "b");
  std::vector<MirrorStatus> untimed{st("a", true, std::nullopt), st("b", true, 40)};
  EXPECT_EQ(fastest_online(untimed)->url, "b");
  std::vector<MirrorStatus> only_untimed{st("a", true, std::nullopt), st("b", true, std::nullopt)};
  EXPECT_EQ(fastest_online(only_untimed)->url, "a");
}

class ProbeTest : public ::testing::Test {
 protected:
  // Each test points requests at primary, whose release route it sets itself.
  test::FakeApi primary;
  test::CommandEnv env{primary.base_url()};
  http::ClientPtr client = http::Client::create();
  // Generous: only the hanging cases wait for a limit, and they set their own.
  MirrorTimeouts timeouts{.list = 20s, .release = 20s, .resolve = 10s, .connect = 10s};
  core::NowFn now = core::system_now();
};

// Online needs a 2xx status and a body that is exactly one JSON object with a platform key. The
// key's value may be null or a number, and extra keys are allowed.
TEST_F(ProbeTest, ReleaseCheckNeedsA2xxObjectWithPlatform) {
  const std::vector<std::pair<test::Reply, bool>> cases{
      {test::reply(200, R"({"platform":"windows-x64"})"), true},
      {test::reply(200, R"({"platform":null})"), true},
      {test::reply(299, R"({"platform":1,"x":2})"), true},
      {test::reply(200, R"({"version":"1"})"), false},
      {test::reply(200, R"([{"platform":1}])"), false},
      {test::reply(204, ""), false},
      {test::reply(200, ""), false},
      {test::reply(404, R"({"platform":"windows-x64"})"), false},
      {test::reply(200, R"({"platform":1} trailing)"), false},
  };
  for (const auto& [r, online] : cases) {
    primary.set("GET", test::kReleasePath, r);
    // Each case replaces the route, and the status and body name the failing case.
    EXPECT_EQ(release_check(client, primary.base_url(), 20s), online) << r.status << " " << r.body;
  }
  // The check sends the bare release path, with no query and no authorization header.
  EXPECT_TRUE(primary.requests_to(test::kReleasePath)[0].query.empty());
  EXPECT_FALSE(primary.requests_to(test::kReleasePath)[0].has_header("authorization"));

  primary.set("GET", test::kReleasePath, test::hanging_reply());
  const auto t0 = std::chrono::steady_clock::now();
  // The 300 ms limit ends a reply that never comes; the 10 s bound only catches a stuck run.
  EXPECT_FALSE(release_check(client, primary.base_url(), 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST_F(ProbeTest, AMirrorStreamingForeverIsOfflineAtOnceInBoundedMemory) {
  // The body opens a JSON string that never closes, and flood keeps sending it.
  test::Reply endless{.status = 200, .body = R"({"platform":")"};
  endless.flood = test::Reply::kEndless;
  primary.set("GET", test::kReleasePath, endless);
  (void)test::reset_peak_memory();
  const auto t0 = std::chrono::steady_clock::now();
  // Ended by the body's ceiling, far inside the time the probe allows.
  EXPECT_FALSE(release_check(client, primary.base_url(), 120s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
  // The full health check, with the fixture's timeouts, also reports the flood offline.
  const MirrorHealth health = check_mirror_health(client, primary.base_url(), timeouts);
  EXPECT_FALSE(health.online);
  // Where peak memory can be read, 200 MiB bounds what the two unending bodies made the process
  // hold.
  if (test::kMemoryMeasurable) {
    EXPECT_LT(test::peak_memory_bytes(), 200 * test::kMiB);
  }
}

TEST_F(ProbeTest, HealthIsTimedForRealOnLoopback) {
  test::serve_as_mirror(primary);
  // A served mirror is online and gets a connection time.
  const MirrorHealth up = check_mirror_health(client, primary.base_url(), timeouts);
  EXPECT_TRUE(up.online);
  ASSERT_TRUE(up.rtt_ms.has_value());
  EXPECT_LT(*up.rtt_ms, 10000u);  // loopback: anything but nonsense, on a loaded machine too

  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
  // A port nothing listens on fails both the release check and the timing, so no time is shown.
  const MirrorHealth down = check_mirror_health(client, closed, timeouts);
  EXPECT_FALSE(down.online);
  EXPECT_FALSE(down.rtt_ms.has_value());
  EXPECT_FALSE(time_connections(closed, timeouts).has_value());
  // Another scheme without a port has nothing to time.
  EXPECT_FALSE(time_connections("gopher://127.0.0.1", timeouts).has_value());
}

TEST_F(ProbeTest, OfflineMirrorShowsNoTimeEvenWhenItConnects) {
  primary.set("GET", test::kReleasePath, test::reply(404, R"({"platform":"x"})"));
  MirrorEntry e{primary.base_url(), "Name", "fi", "eu"};
  // probe_mirror hands back the index it was given, 4 here, with the entry's url, name, country
  // and region copied into the status.
  auto [index, status] = probe_mirror(4, client, e, timeouts);
  EXPECT_EQ(index, 4u);
  EXPECT_EQ(status.url, e.url);
  EXPECT_EQ(status.name, "Name");
  EXPECT_EQ(status.country, "fi");
  EXPECT_EQ(status.region, "eu");
  EXPECT_FALSE(status.online);
  // The 404 fails the release check, so the time is withheld even though the connection succeeds,
  // as time_connections shows.
  EXPECT_FALSE(status.rtt_ms.has_value());
  EXPECT_TRUE(time_connections(primary.base_url(), timeouts).has_value());
}

TEST_F(ProbeTest, OnlyThePrimaryIsProbedWhenItStandsAlone) {
  test::serve_as_mirror(primary);
  // A table built from the primary alone has one entry, marked primary; probing it makes that
  // entry the automatic choice.
  MirrorState t = build_mirror_state(primary.base_url());
  auto statuses = probe_mirrors(t, client, now, timeouts);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_TRUE(statuses[0].primary);
  EXPECT_TRUE(statuses[0].online);
  EXPECT_EQ(primary.count(test::kReleasePath), 1u);
  ASSERT_TRUE(t.auto_choice.has_value());
  EXPECT_EQ(t.auto_choice->url, primary.base_url());
}

TEST_F(ProbeTest, MirrorsAreProbedTogetherInTableOrderWithoutThePrimary) {
  test::serve_as_mirror(primary);
  // Both release checks must be in flight at once: each waits for the other to arrive.
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  test::FakeApi slow1, slow2;
  // Each handler counts itself in flight, raises most to the peak, and waits until most reaches 2
  // or 20 s pass. Probes run one after the other would leave most at 1.
  for (auto* m : {&slow1, &slow2})
    m->set_handler("GET", test::kReleasePath, [&](const test::RecordedRequest&) {
      const int now_in = ++in_flight;
      most = std::max(most.load(), now_in);
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (most.load() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
      --in_flight;
      return test::reply(200, R"({"platform":"x"})");
    });
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
  MirrorState t = build_mirror_state(primary.base_url());
  apply_mirror_list(t, json{{"hosts", {test::host(closed, "Closed", "de", "eu"), test::host(slow1.base_url(), "S1"),
                                       test::host(slow2.base_url(), "S2")}}});

  MirrorTimeouts generous = timeouts;
  // The release limit is above the handler's 20 s wait, so a serial run would still answer and
  // fail on most, not on a timeout.
  generous.release = 30s;
  auto statuses = probe_mirrors(t, client, now, generous);
  EXPECT_EQ(most.load(), 2);  // not one after the other
  // With mirrors listed, the primary gets no release check.
  EXPECT_EQ(primary.count(test::kReleasePath), 0u);
  ASSERT_EQ(statuses.size(), 3u);
  // Statuses follow table order, not finishing order: the closed entry listed first stays first.
  EXPECT_EQ(statuses[0].url, closed);
  EXPECT_EQ(statuses[0].region, "eu");
  EXPECT_FALSE(statuses[0].online);
  EXPECT_FALSE(statuses[0].rtt_ms.has_value());
  EXPECT_EQ(statuses[1].url, slow1.base_url());
  EXPECT_TRUE(statuses[1].online);
  EXPECT_TRUE(statuses[1].rtt_ms.has_value());
  EXPECT_TRUE(statuses[2].online);
  for (const auto& s : statuses) EXPECT_FALSE(s.primary);
  ASSERT_TRUE(t.auto_choice.has_value());
  // The automatic choice is the fastest online status from this probe.
  EXPECT_EQ(t.auto_choice->url, fastest_online(statuses)->url);

  // An offline status serializes rtt_ms as null, and an online one as an unsigned number.
  const json j = mirror_status_to_json(statuses[0]);
  EXPECT_EQ(j, (json{{"url", closed}, {"name", "Closed"}, {"country", "de"}, {"region", "eu"}, {"primary", false},
                     {"online", false}, {"rtt_ms", nullptr}}));
  EXPECT_TRUE(mirror_status_to_json(statuses[1]).at("rtt_ms").is_number_unsigned());
}

// With no mirror online, probe_mirrors leaves the earlier auto_choice as it was, both its URL and
// its probed_at, here an hour old.
TEST_F(ProbeTest, NoMirrorOnlineKeepsTheOldChoiceAndItsTime) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
  MirrorState t = build_mirror_state(primary.base_url());
  apply_mirror_list(t, json{{"hosts", {test::host(closed)}}});
  const auto old_time = core::MonoClock::now() - 1h;
  t.auto_choice = AutoChoice{closed, old_time};
  auto statuses = probe_mirrors(t, client, now, timeouts);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_FALSE(statuses[0].online);
  ASSERT_TRUE(t.auto_choice.has_value());
  EXPECT_EQ(t.auto_choice->url, closed);
  EXPECT_EQ(t.auto_choice->probed_at, old_time);
}

}  // namespace
}  // namespace vella::net
