// net_mirror_current and net_mirror_list as the page calls them.

#include "core/app_core.hpp"
#include "core/prefs.hpp"
#include "net/mirror_table.hpp"
#include "net/rest_client.hpp"
#include "support/command_env.hpp"
#include "support/command_harness.hpp"
#include "support/fake_routes.hpp"

#include <gtest/gtest.h>

namespace vella {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The core is built against the fake primary. m1 answers as a live mirror, and the widened limits
// keep slow machines from failing probes.
class NetCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::serve_as_mirror(m1);
    core::CoreOptions options;
    options.machine_id = [] { return std::string(64, '1'); };
    harness = std::make_unique<test::CommandHarness>(
        core::make_core_handle(core::build_app_core(primary.base_url(), options)));
    harness->ctx.mirror_timeouts = {.list = 20s, .release = 20s, .resolve = 10s, .connect = 10s};
  }
  // Both layers of the reply must hold a value. Otherwise a null JSON is returned, so the test
  // reports its own mismatch instead of crashing.
  json call(const char* name) {
    auto out = harness->call(name);
    EXPECT_TRUE(out.reply.has_value() && out.reply->has_value());
    return out.reply && *out.reply ? **out.reply : json();
  }

  test::FakeApi primary, m1;
  test::CommandEnv env{primary.base_url()};
  std::unique_ptr<test::CommandHarness> harness;
};

TEST_F(NetCommandsTest, MirrorListRefreshesProbesAndAnswers) {
  // An address the test expects no server to answer, so its probe reports offline.
  const std::string closed = "http://127.0.0.1:9";
  test::serve_mirror_list(primary, {test::host(m1.base_url(), "One", "fi", "eu"), test::host(closed, "Down")},
                          json{{"name", "Main"}});
  const json reply = call("net_mirror_list");
  // The reply lists two mirrors, not the primary. Each entry carries its zone as "region".
  // "selected" is empty with no stored preference, and "auto" is the reachable m1. The reply has
  // exactly three keys.
  ASSERT_EQ(reply.at("mirrors").size(), 2u);
  const json& first = reply.at("mirrors")[0];
  EXPECT_EQ(first.at("url"), m1.base_url());
  EXPECT_EQ(first.at("name"), "One");
  EXPECT_EQ(first.at("country"), "fi");
  EXPECT_EQ(first.at("region"), "eu");
  EXPECT_EQ(first.at("primary"), false);
  EXPECT_EQ(first.at("online"), true);
  EXPECT_TRUE(first.at("rtt_ms").is_number_unsigned());
  EXPECT_EQ(reply.at("mirrors")[1].at("online"), false);
  EXPECT_TRUE(reply.at("mirrors")[1].at("rtt_ms").is_null());
  EXPECT_EQ(reply.at("selected"), "");
  EXPECT_EQ(reply.at("auto"), m1.base_url());
  EXPECT_EQ(reply.size(), 3u);

  // Every call asks the server again, however recent the last list is; the API base,
  // which stands twice among the API addresses, is asked once per call.
  call("net_mirror_list");
  EXPECT_EQ(primary.count(test::kMirrorsPath), 2u);
}

TEST_F(NetCommandsTest, SelectedIsTheStoredTextAndAutoFallsBackToThePrimary) {
  test::serve_mirror_list(primary, {test::host("http://127.0.0.1:9")});
  {
    // The braces release the core lock before call(), which goes through the same core.
    auto core = harness->ctx.core->lock();
    core::Prefs p = core::load_prefs(*core);
    p.download_mirror = "https://gone.example";
    ASSERT_TRUE(core::store_prefs(*core, p));
  }
  const json reply = call("net_mirror_list");
  EXPECT_EQ(reply.at("selected"), "https://gone.example");
  // The stored text is reported even though it names no listed mirror. With the only mirror
  // unreachable, the automatic pick falls back to the primary.
  EXPECT_EQ(reply.at("auto"), primary.base_url());
}

TEST_F(NetCommandsTest, ServerDownAnswersTheKnownTable) {
  // A 502 with a non-JSON body fails the refresh, so the answer comes from the table already
  // known.
  primary.set("GET", test::kMirrorsPath, test::reply(502, "bad gateway"));
  env.env().set("VELLA_MIRRORS", m1.base_url());
  {
    // The table re-reads VELLA_MIRRORS only when it is rebuilt: start from a fresh one.
    auto core = harness->ctx.core->lock();
    core->mirror_table = net::build_mirror_state(primary.base_url());
  }
  const json reply = call("net_mirror_list");
  ASSERT_EQ(reply.at("mirrors").size(), 1u);
  EXPECT_EQ(reply.at("mirrors")[0].at("url"), m1.base_url());
  // The only listed mirror is m1, from VELLA_MIRRORS, and it becomes the automatic pick.
  EXPECT_EQ(reply.at("auto"), m1.base_url());
}

TEST_F(NetCommandsTest, CurrentIsTheApiBaseInUse) {
  // The reply is the REST base the core is using, here the primary.
  EXPECT_EQ(call("net_mirror_current"), json(primary.base_url()));
}

TEST(NetCommandsFailover, CurrentFollowsAFailover) {
  test::FakeApi down, up;
  // The catalogue endpoint serves as the address probe. DOWN fails it and UP, named in
  // VELLA_API_FALLBACKS, answers.
  down.set("GET", "/api/client/catalog/online", test::reply(503, "{}"));
  up.set_json("GET", "/api/client/catalog/online", 200, json::array());
  test::CommandEnv env(down.base_url());
  env.env().set("VELLA_API_FALLBACKS", up.base_url());
  core::CoreOptions options;
  options.machine_id = [] { return std::string(64, '2'); };
  test::CommandHarness harness(core::make_core_handle(core::build_app_core(down.base_url(), options)));
  {
    auto core = harness.ctx.core->lock();
    // DOWN answers at once: a long limit costs nothing and holds on a loaded machine.
    net::recheck_api_base(*core, true, {.probe_timeout = 60s});
  }
  // After the recheck moves the base to UP, the command reports UP. The core lock was released
  // above, so the command can take it.
  auto out = harness.call("net_mirror_current");
  EXPECT_EQ(**out.reply, json(up.base_url()));
}

}  // namespace
}  // namespace vella
