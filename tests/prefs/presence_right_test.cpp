// The presence-right check: its 300 s cache, what counts as the right, and failures
// that fall back to the last answer.

#include "support/command_env.hpp"
#include "support/fake_routes.hpp"
#include "upkeep/presence_right.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vella::upkeep {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kRights = "/api/client/account/rights";

class PresenceRightTest : public ::testing::Test {
 protected:
  core::MonoTime now() const { return start_ + std::chrono::milliseconds(offset_ms_.load()); }
  void advance(std::chrono::milliseconds d) { offset_ms_ += d.count(); }

  test::FakeApi api;
  test::CommandEnv env{api.base_url()};
  core::MonoTime start_ = core::MonoClock::now();
  std::atomic<long long> offset_ms_{0};
  PresenceRightCache cache{[this] { return now(); }, 20s};
  const std::string hwid = std::string(64, 'e');
};

TEST_F(PresenceRightTest, HeldFor300Seconds) {
  api.set_json("GET", kRights, 200, json{{"rpc_toggle", true}});
  EXPECT_TRUE(cache.check(api.base_url(), hwid, false));
  api.set_json("GET", kRights, 200, json{{"rpc_toggle", false}});
  advance(299'999ms);
  EXPECT_TRUE(cache.check(api.base_url(), hwid, false));
  EXPECT_EQ(api.count(kRights), 1u);
  advance(1ms);  // 300 s: asked again
  EXPECT_FALSE(cache.check(api.base_url(), hwid, false));
  EXPECT_EQ(api.count(kRights), 2u);
  const auto r = api.requests_to(kRights).back();
  EXPECT_EQ(r.param("hwid"), hwid);
  EXPECT_FALSE(r.has_header("authorization"));
}

TEST_F(PresenceRightTest, OnlyTheLiteralTrueGrants) {
  for (const auto& [body, granted] : std::vector<std::pair<std::string, bool>>{
           {R"({"rpc_toggle":true})", true},
           {R"({})", false},
           {R"({"rpc_toggle":"true"})", false},
           {R"({"rpc_toggle":1})", false},
           {R"([true])", false},
           {R"(true)", false}}) {
    api.set("GET", kRights, test::reply(200, body));
    EXPECT_EQ(cache.check(api.base_url(), hwid, true), granted) << body;
  }
}

TEST_F(PresenceRightTest, FailuresAnswerTheLastKnownValue) {
  // Nothing known yet: false, and nothing is cached, so the next check asks again.
  api.set("GET", kRights, test::reply(500, R"({"rpc_toggle":true})"));
  EXPECT_FALSE(cache.check(api.base_url(), hwid, false));
  EXPECT_FALSE(cache.check(api.base_url(), hwid, false));
  EXPECT_EQ(api.count(kRights), 2u);

  api.set_json("GET", kRights, 200, json{{"rpc_toggle", true}});
  EXPECT_TRUE(cache.check(api.base_url(), hwid, true));
  advance(10h);
  for (const test::Reply& failing : {test::reply(404, "{}"), test::reply(204, ""), test::reply(200, ""),
                                     test::reply(200, "<html>")}) {
    api.set("GET", kRights, failing);
    EXPECT_TRUE(cache.check(api.base_url(), hwid, true)) << failing.status << " " << failing.body;
  }
  // The answer's time was not refreshed by the failures: an unforced check asks.
  const auto asked = api.count(kRights);
  EXPECT_TRUE(cache.check(api.base_url(), hwid, false));
  EXPECT_EQ(api.count(kRights), asked + 1);
}

TEST_F(PresenceRightTest, SlowServiceIsCutAtTheLimit) {
  PresenceRightCache quick{[this] { return now(); }, 1s};
  api.set("GET", kRights, test::hanging_reply());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(quick.check(api.base_url(), hwid, false));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST_F(PresenceRightTest, ConcurrentChecksRunOneAfterTheOther) {
  api.set("GET", kRights, test::reply(200, R"({"rpc_toggle":true})", 200ms));
  std::atomic<int> granted{0};
  std::thread first([&] { granted += cache.check(api.base_url(), hwid, false) ? 1 : 0; });
  std::thread second([&] { granted += cache.check(api.base_url(), hwid, false) ? 1 : 0; });
  first.join();
  second.join();
  EXPECT_EQ(granted.load(), 2);
  // The second one waited and found the first one's fresh answer.
  EXPECT_EQ(api.count(kRights), 1u);
}

TEST_F(PresenceRightTest, CacheIsNotKeyedByBase) {
  api.set_json("GET", kRights, 200, json{{"rpc_toggle", true}});
  EXPECT_TRUE(cache.check(api.base_url(), hwid, false));
  EXPECT_TRUE(cache.check("http://127.0.0.1:9", "other", false));
  EXPECT_EQ(api.count(kRights), 1u);
}

}  // namespace
}  // namespace vella::upkeep
