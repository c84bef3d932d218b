// The demo catalogue through the real commands: what the main screen shows.

#include "support/api_commands.hpp"
#include "support/demo_data.hpp"
#include "support/demo_state.hpp"

#include "game/command_line.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vella {
namespace {

using nlohmann::json;
using test::outcome;

TEST(DemoCatalog, BelievableMainScreen) {
  test::ApiCommands t;
  test::seed_demo_data(t.api);
  const test::DemoAccount account;

  const auto modes = *t.call("catalog_modes", {{"token", account.token}});
  ASSERT_GE(modes.size(), 3u);
  int guarded = 0, event = 0;
  for (const auto& m : modes) {
    guarded += m["guarded"].get<bool>() ? 1 : 0;
    event += m["id"].get<std::string>().find("event") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(guarded, 1);
  EXPECT_EQ(event, 1);

  // Online counts move between polls.
  const auto first = *t.call("catalog_online");
  ASSERT_EQ(first.size(), modes.size());
  bool moved = false;
  for (int i = 0; i < 5 && !moved; ++i) moved = *t.call("catalog_online") != first;
  EXPECT_TRUE(moved);

  // News for a mode: its own and the network's, newest first, one of them fresh.
  const auto news = *t.call("catalog_news", {{"packId", "winter-event"}});
  ASSERT_GE(news.size(), 2u);
  for (const auto& n : news) EXPECT_TRUE(n["pack_id"].is_null() || n["pack_id"] == "winter-event") << n.dump();
  EXPECT_GE(news[0]["created_at"].get<std::string>(), news[1]["created_at"].get<std::string>());
  EXPECT_GT((*t.call("catalog_news", {{"packId", nullptr}})).size(), news.size());

  // Live state: 304 until the demo's state changes, then a new ETag.
  const auto state = *t.call("app_state", {{"token", account.token}});
  EXPECT_EQ(state["changed"], true);
  const std::string etag = state["etag"];
  EXPECT_EQ(outcome(t.call("app_state", {{"token", account.token}, {"etag", etag}})), R"(ok:{"changed":false})");
  {
    auto s = test::demo_state(t.api);
    std::lock_guard lk(s->m);
    s->pack_by_id("classic")->info["name"] = "Классика 2";
    s->pack_by_id("classic")->revision++;
    s->touch();
  }
  const auto next = *t.call("app_state", {{"token", account.token}, {"etag", etag}});
  EXPECT_EQ(next["changed"], true);
  EXPECT_NE(next["etag"], etag);
  EXPECT_EQ(outcome(t.call("app_state", {{"token", "stale"}})), R"(ok:{"unauthorized":true})");
  EXPECT_EQ((*t.call("catalog_ban_list", {{"username", "griefer42"}}))["bans"].size(), 1u);
}

// A mode's own JVM options add to the launcher's fixed ones, never repeat one.
TEST(DemoCatalog, ModeOptionsRepeatNoOptionOnTheCommandLine) {
  const auto reply = test::demo_packs_reply();
  for (const auto& p : reply["packs"]) {
    game::GameProcessSpec spec;
    spec.main_class = p["entry_class"];
    spec.extra_jvm_args = p["jvm_extra"].get<std::string>();
    spec.game_version = p["mc_version"];
    game::LaunchFacts facts;
    facts.heap_mb = 2048;
    facts.jars = {"/pack/libraries/lib-1.0.jar"};  // something on the class path
    auto args = game::build_game_arguments(spec, facts);
    ASSERT_TRUE(args.has_value()) << args.error();
    std::set<std::string> seen;
    for (const auto& a : *args) {
      if (a.starts_with("-XX") || a.starts_with("-D")) {
        EXPECT_TRUE(seen.insert(a).second) << p["id"] << ": " << a;
      }
    }
    EXPECT_TRUE(seen.contains(spec.extra_jvm_args.value())) << p["id"];
  }
}

}  // namespace
}  // namespace vella
