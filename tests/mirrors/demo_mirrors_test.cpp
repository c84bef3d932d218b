// The demo network's download mirrors as the settings dialog shows them: both pass the
// launcher's release check, and so does the demo server when it stands alone; a mirror
// chosen in one run of the demo is still there in the next.

#include "support/api_commands.hpp"
#include "support/demo_data.hpp"
#include "support/ports.hpp"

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

TEST_F(DemoMirrors, AChosenMirrorIsOnlineAfterARestartAndTheSlowOneAnswersSlowly) {
  const int port = test::free_port_run(3);
  std::string chosen;
  {
    test::DemoServers first(port);
    EXPECT_EQ(first.api.port(), port);
    EXPECT_EQ(first.fast_mirror.port(), port + 1);
    EXPECT_EQ(first.slow_mirror.port(), port + 2);
    chosen = first.slow_mirror.base_url();
  }
  test::DemoServers second(port);
  test::seed_demo_mirrors(t.api, second.mirrors());
  const auto started = std::chrono::steady_clock::now();
  const auto reply = t.call("net_mirror_list");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(reply) << reply.error();
  const json& list = (*reply)["mirrors"];
  ASSERT_EQ(list.size(), 2u) << reply->dump();
  EXPECT_EQ(list[1]["url"], chosen);
  EXPECT_EQ(list[1]["online"], true) << list[1].dump();
  // The probe's own request waits as long as the slow mirror's name says.
  EXPECT_GE(took, test::demo_mirrors()[1].delay);

  // A second demo while this one runs: its ports are taken, so it takes others.
  test::DemoServers beside(port);
  for (test::FakeApi* s : {&beside.api, &beside.fast_mirror, &beside.slow_mirror}) {
    EXPECT_GT(s->port(), 0);
    EXPECT_TRUE(s->port() < port || s->port() > port + 2) << s->port();
  }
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
