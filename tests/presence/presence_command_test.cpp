// presence_update through the dispatcher: the texts it builds, and how the presence
// switch, the right to use it and the configuration cache play together, with the
// network's API faked on loopback and the clocks injected.

#include "core/app_core.hpp"
#include "core/prefs.hpp"
#include "support/command_env.hpp"
#include "support/command_harness.hpp"
#include "support/fake_routes.hpp"
#include "upkeep/presence_right.hpp"
#include "upkeep/presence_update.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vella::upkeep {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kPresence = "/api/client/app/presence";
constexpr const char* kRights = "/api/client/account/rights";

class PresenceCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::CoreOptions options;
    options.machine_id = [] { return std::string(64, 'a'); };
    harness = std::make_unique<test::CommandHarness>(
        core::make_core_handle(core::build_app_core(api.base_url(), options)));
    harness->ctx.presence = &service;
    harness->ctx.presence_right = &rights;
    api.set_json("GET", kRights, 200, json{{"rpc_toggle", false}});
  }

  core::MonoTime now() const { return start_ + std::chrono::milliseconds(offset_ms_.load()); }
  void advance(std::chrono::milliseconds d) { offset_ms_ += d.count(); }

  void call(const json& args) {
    const auto out = harness->call("presence_update", args);
    ASSERT_TRUE(out.reply.has_value());
    ASSERT_TRUE(out.reply->has_value()) << out.reply->error();
    EXPECT_EQ(**out.reply, json(nullptr));
  }
  std::vector<PresenceMessage> sent() {
    std::lock_guard lk(m_);
    return sent_;
  }
  PresenceRequest last_update() {
    auto s = sent();
    EXPECT_FALSE(s.empty());
    if (s.empty() || !std::holds_alternative<PresenceRequest>(s.back())) return {};
    return std::get<PresenceRequest>(s.back());
  }
  bool last_is_clear() {
    auto s = sent();
    return !s.empty() && std::holds_alternative<PresenceClear>(s.back());
  }
  void set_discord_rpc(bool on) {
    auto core = harness->ctx.core->lock();
    core::Prefs p = core::load_prefs(*core);
    p.discord_rpc = on;
    ASSERT_TRUE(core::store_prefs(*core, p));
  }
  void serve_config(const json& cfg) { api.set_json("GET", kPresence, 200, cfg); }

  test::FakeApi api;
  test::CommandEnv env{api.base_url()};
  core::MonoTime start_ = core::MonoClock::now();
  std::atomic<long long> offset_ms_{0};
  std::atomic<std::int64_t> unix_now_{1'700'000'000};
  std::mutex m_;
  std::vector<PresenceMessage> sent_;
  PresenceService service{PresenceService::Options{
      .now = [this] { return now(); },
      .unix_now = [this] { return unix_now_.load(); },
      // Generous: no test here waits for a limit, and a loaded machine is slow.
      .request_limit = 30s,
      .send = [this](PresenceMessage msg) {
        std::lock_guard lk(m_);
        sent_.push_back(std::move(msg));
      }}};
  PresenceRightCache rights{[this] { return now(); }, 30s};
  std::unique_ptr<test::CommandHarness> harness;
};

struct TextCase {
  json args;
  std::string details;
  std::string state;
};

TEST_F(PresenceCommandTest, TextsOfTheStatus) {
  const std::string cyr200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "ж";
    return s;
  }();
  const std::string cyr128 = cyr200.substr(0, 256);
  serve_config(json{{"scopes",
                     {{"login", {{"details", "L %username%"}, {"state", "%mode%|%username%"}}},
                      {"menu", {{"details", "M %username%"}, {"state", "%username% выбирает режим"}}},
                      {"game", {{"details", cyr200}, {"state", "%mode% %username%"}}}}}});
  const std::vector<TextCase> cases{
      {{{"scope", "menu"}, {"username", "vq"}}, "M vq", "vq выбирает режим"},
      {{{"scope", "menu"}}, "M ", " выбирает режим"},
      {{{"scope", "menu"}, {"username", ""}}, "M ", " выбирает режим"},
      {{{"scope", "menu"}, {"username", nullptr}}, "M ", " выбирает режим"},
      {{{"scope", "Game"}, {"username", "vq"}}, "M vq", "vq выбирает режим"},
      {{{"scope", ""}, {"username", "vq"}}, "M vq", "vq выбирает режим"},
      {{{"scope", "login"}, {"username", "vq"}, {"packId", "pvp"}}, "L vq", "pvp|vq"},
      // Either order of the placeholders; a user name holding "%mode%" is filled too.
      {{{"scope", "login"}, {"username", "a%mode%b"}, {"packId", "p"}, {"packTitle", "Title"}}, "L aTitleb",
       "Title|aTitleb"},
      {{{"scope", "login"}, {"username", "u"}, {"packId", "p"}, {"packTitle", ""}}, "L u", "|u"},
      {{{"scope", "login"}, {"username", "u"}, {"packTitle", "T"}}, "L u", "T|u"},
      {{{"scope", "login"}, {"username", "u"}}, "L u", "|u"},
      // Cut at 128 code points, never inside a character.
      {{{"scope", "game"}, {"username", "u"}, {"packId", "pvp"}}, cyr128, "pvp u"},
      {{{"scope", "game"}, {"username", std::string(300, 'x')}, {"packTitle", "m"}}, cyr128,
       "m " + std::string(126, 'x')},
  };
  for (const auto& c : cases) {
    call(c.args);
    const PresenceRequest r = last_update();
    EXPECT_EQ(r.details, c.details) << c.args.dump();
    EXPECT_EQ(r.state, c.state) << c.args.dump();
    EXPECT_EQ(r.start.has_value(), c.args["scope"] == "game") << c.args.dump();
  }
  EXPECT_EQ(api.count(kPresence), 1u);  // one request, then the cache
}

TEST_F(PresenceCommandTest, ImagesAppIdAndButtons) {
  const std::string long_text(130, 'h');
  serve_config(json{{"app_id", " 42 "},
                    {"large_image", " big "},
                    {"large_text", long_text},
                    {"small_text", "%username%"},
                    {"buttons",
                     {{{"label", " Discord "}, {"url", "https://d.example"}, {"scopes", {"game"}}},
                      {{"label", "PvP only"}, {"url", "https://p.example"}, {"modes", {"PVP"}}},
                      {{"label", "  "}, {"url", "https://blank.example"}},
                      {{"label", "Site"}, {"url", "https://s.example"}},
                      {{"label", "Third"}, {"url", "https://t.example"}}}}});
  call({{"scope", "game"}, {"username", "u"}, {"packId", "pvp"}});
  PresenceRequest r = last_update();
  EXPECT_EQ(r.app_id, "42");
  EXPECT_EQ(r.large_image, " big ");
  EXPECT_EQ(r.large_text, long_text.substr(0, 128));
  EXPECT_EQ(r.small_image, "small");
  EXPECT_EQ(r.small_text, "%username%");  // not filled in
  EXPECT_EQ(r.buttons, (std::vector<PresenceButtonText>{{"Discord", "https://d.example"},
                                                        {"PvP only", "https://p.example"}}));
  call({{"scope", "menu"}, {"packId", "other"}});
  EXPECT_EQ(last_update().buttons, (std::vector<PresenceButtonText>{{"Site", "https://s.example"},
                                                                    {"Third", "https://t.example"}}));

  advance(300s);
  serve_config(json{{"app_id", "  "}});
  call({{"scope", "menu"}});
  EXPECT_EQ(last_update().app_id, kBuiltInDiscordAppId);
}

TEST_F(PresenceCommandTest, GameStartTime) {
  serve_config(json::object());
  call({{"scope", "game"}, {"packId", "pvp"}});
  EXPECT_EQ(last_update().start, 1'700'000'000);
  unix_now_ += 600;
  call({{"scope", "game"}, {"packId", "pvp"}});
  EXPECT_EQ(last_update().start, 1'700'000'000);
  call({{"scope", "menu"}});
  EXPECT_FALSE(service.game_start().has_value());
  call({{"scope", "game"}, {"packId", "pvp"}});
  EXPECT_EQ(last_update().start, 1'700'000'600);

  // "off" clears without reading anything or asking anyone.
  const auto asked = api.requests().size();
  std::filesystem::remove(env.data_dir() / "prefs.json");
  call({{"scope", "off"}});
  EXPECT_TRUE(last_is_clear());
  EXPECT_FALSE(service.game_start().has_value());
  EXPECT_EQ(api.requests().size(), asked);
  EXPECT_FALSE(std::filesystem::exists(env.data_dir() / "prefs.json"));
}

TEST_F(PresenceCommandTest, DisabledConfigurationClearsAndKeepsTheGameClock) {
  serve_config(json::object());
  call({{"scope", "game"}});
  advance(300s);
  serve_config(json{{"enabled", false}});
  unix_now_ += 60;
  call({{"scope", "menu"}});
  EXPECT_TRUE(last_is_clear());
  EXPECT_EQ(service.game_start(), 1'700'000'000);
  advance(300s);
  serve_config(json::object());
  call({{"scope", "game"}});
  EXPECT_EQ(last_update().start, 1'700'000'000);
}

TEST_F(PresenceCommandTest, SwitchOffNeedsTheRight) {
  serve_config(json::object());
  call({{"scope", "game"}});
  // Switched off without the right: shown all the same.
  set_discord_rpc(false);
  call({{"scope", "game"}, {"username", "u"}});
  EXPECT_EQ(last_update().state, "u играет: ");
  EXPECT_EQ(api.count(kRights), 1u);
  const auto asked = api.requests_to(kRights).back();
  EXPECT_EQ(asked.param("hwid"), std::string(64, 'a'));

  // With the right: cleared, and the game's clock forgotten.
  api.set_json("GET", kRights, 200, json{{"rpc_toggle", true}});
  advance(300s);
  call({{"scope", "game"}});
  EXPECT_TRUE(last_is_clear());
  EXPECT_FALSE(service.game_start().has_value());
  EXPECT_EQ(api.count(kRights), 2u);
  // The answer is held for 300 s.
  advance(299s);
  call({{"scope", "menu"}});
  EXPECT_TRUE(last_is_clear());
  EXPECT_EQ(api.count(kRights), 2u);

  // Switched on again: the right is not asked at all.
  set_discord_rpc(true);
  advance(10min);
  call({{"scope", "menu"}});
  EXPECT_FALSE(last_is_clear());
  EXPECT_EQ(api.count(kRights), 2u);
}

TEST_F(PresenceCommandTest, ConfigurationCache) {
  // Unreachable (500) with nothing cached: the built-in texts, kept for 300 s.
  api.set("GET", kPresence, test::reply(500, "{}"));
  call({{"scope", "menu"}, {"username", "u"}});
  EXPECT_EQ(last_update().state, "u выбирает режим");
  serve_config(json{{"scopes", {{"menu", {{"state", "server"}}}}}});
  advance(299'900ms);
  call({{"scope", "menu"}});
  EXPECT_EQ(last_update().state, " выбирает режим");  // still the built-in one
  EXPECT_EQ(api.count(kPresence), 1u);
  advance(100ms);  // 300 s: asked again
  call({{"scope", "menu"}});
  EXPECT_EQ(last_update().state, "server");
  EXPECT_EQ(api.count(kPresence), 2u);

  // A failed refresh keeps the last good one for another 300 s.
  advance(300s);
  api.set("GET", kPresence, test::reply(200, R"({"enabled": "no"})"));
  call({{"scope", "menu"}});
  EXPECT_EQ(last_update().state, "server");
  api.set("GET", kPresence, test::reply(404, "{}"));
  advance(299s);
  call({{"scope", "menu"}});
  EXPECT_EQ(api.count(kPresence), 3u);
  advance(1s);
  call({{"scope", "menu"}});
  EXPECT_EQ(last_update().state, "server");
  EXPECT_EQ(api.count(kPresence), 4u);
  const auto r = api.requests_to(kPresence).back();
  EXPECT_TRUE(r.query.empty());
  EXPECT_FALSE(r.has_header("authorization"));
}

TEST_F(PresenceCommandTest, ConcurrentCallsMakeOneRequest) {
  // The first call's request is held until the second call has begun.
  test::Reply held = test::reply(200, R"({"large_image": "slow"})");
  held.gate = std::make_shared<test::Gate>();
  api.set("GET", kPresence, held);
  auto a = harness->start("presence_update", json{{"scope", "menu"}});
  ASSERT_TRUE(held.gate->wait_arrived(1));
  auto b = harness->start("presence_update", json{{"scope", "login"}});
  held.gate->open();
  ASSERT_EQ(a.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(20s), std::future_status::ready);
  harness->join();
  EXPECT_EQ(api.count(kPresence), 1u);
  for (const auto& m : sent()) EXPECT_EQ(std::get<PresenceRequest>(m).large_image, "slow");
}

TEST_F(PresenceCommandTest, ArgumentsAreChecked) {
  const auto out = harness->call("presence_update", json{{"scope", 1}});
  ASSERT_TRUE(out.reply.has_value());
  EXPECT_FALSE(out.reply->has_value());
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace vella::upkeep
