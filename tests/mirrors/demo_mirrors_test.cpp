// The demo network's download mirrors as the settings dialog shows them: both pass the
// launcher's release check, and so does the demo server when it stands alone.

#include "support/api_commands.hpp"
#include "support/demo_data.hpp"

#include <gtest/gtest.h>

namespace vella {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct DemoMirrors : ::testing::Test {
  test::ApiCommands t;
  void SetUp() override {
    test::seed_demo_data(t.api);
    t.harness.ctx.mirror_timeouts = {.list = 20s, .release = 20s, .resolve = 10s, .connect = 10s};
  }
};

TEST_F(DemoMirrors, BothMirrorsAreOnlineAndTheFastOneIsChosen) {
  test::FakeApi fast, slow;
  test::seed_demo_mirrors(t.api, {&fast, &slow});
  const auto reply = t.call("net_mirror_list");
  ASSERT_TRUE(reply) << reply.error();
  const json& list = (*reply)["mirrors"];
  ASSERT_EQ(list.size(), 2u) << reply->dump();
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(list[i]["name"], test::demo_mirrors()[i].name);
    EXPECT_EQ(list[i]["online"], true) << list[i].dump();
    EXPECT_TRUE(list[i]["rtt_ms"].is_number()) << list[i].dump();
  }
  EXPECT_EQ(list[0]["url"], fast.base_url());
  EXPECT_EQ(fast.count("/api/client/app/release"), 1u);
  EXPECT_EQ(slow.count("/api/client/app/release"), 1u);
  // Loopback connections time alike; on a tie the first listed, the fast one, wins.
  EXPECT_EQ((*reply)["auto"], fast.base_url());
}

TEST_F(DemoMirrors, TheServerAloneIsOnline) {
  const auto reply = t.call("net_mirror_list");
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ((*reply)["mirrors"].size(), 1u) << reply->dump();
  EXPECT_EQ((*reply)["mirrors"][0]["primary"], true);
  EXPECT_EQ((*reply)["mirrors"][0]["online"], true);
  // The same record tells the launcher there is no update.
  EXPECT_EQ(test::outcome(t.call("app_build_info")), "ok:null");
}

}  // namespace
}  // namespace vella
