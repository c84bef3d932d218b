// The strict reader of the presence configuration: array forms, nulls, repeats,
// unlisted keys at every level, and what absent keys become.

#include "upkeep/presence_config.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vella::upkeep {
namespace {

struct Case {
  const char* body;
  // Null: the reply is refused. Otherwise how the result differs from the built-in one.
  std::function<void(DiscordCfg&)> expect;
};

DiscordCfg with(const std::function<void(DiscordCfg&)>& change) {
  DiscordCfg c = default_discord_cfg();
  change(c);
  return c;
}

const auto same = [](DiscordCfg&) {};

TEST(PresenceConfigTest, ReadsRepliesByTheRules) {
  const std::vector<Case> cases{
      {"{}", same},
      {" {} \r\n\t", same},
      {R"({"enabled": false})", [](DiscordCfg& c) { c.enabled = false; }},
      {"[false]", [](DiscordCfg& c) { c.enabled = false; }},
      {"[]", same},
      {R"([true, "42", "L", "LT", "S", "ST", {}, []])",
       [](DiscordCfg& c) {
         c.app_id = "42";
         c.large_image = "L";
         c.large_text = "LT";
         c.small_image = "S";
         c.small_text = "ST";
         c.scopes = {};
       }},
      {R"({"scopes": {}})", [](DiscordCfg& c) { c.scopes = {}; }},
      {R"({"scopes": []})", [](DiscordCfg& c) { c.scopes = {}; }},
      {R"({"scopes": {"game": {"state": "x"}}})", [](DiscordCfg& c) { c.scopes = {{}, {}, {"", "x"}}; }},
      {R"({"scopes": [["a", "b"], {"details": "m"}]})", [](DiscordCfg& c) { c.scopes = {{"a", "b"}, {"m", ""}, {}}; }},
      {R"({"buttons": [{}]})", [](DiscordCfg& c) { c.buttons = {ButtonCfg{}}; }},
      {R"({"buttons": [["Site", "https://x.example", ["game"], ["pvp"]], {"url": "u", "label": "l"}]})",
       [](DiscordCfg& c) {
         c.buttons = {ButtonCfg{"Site", "https://x.example", {"game"}, {"pvp"}}, ButtonCfg{"l", "u", {}, {}}};
       }},
      // Unlisted keys are skipped whatever they hold, at every level, repeated or not.
      {R"({"large_image": "big", "extra": {"a": [1, null]}, "extra": 2})",
       [](DiscordCfg& c) { c.large_image = "big"; }},
      {R"({"scopes": {"x": null, "menu": {"details": "d", "y": [null], "y": 1}}})",
       [](DiscordCfg& c) { c.scopes = {{}, {"d", ""}, {}}; }},
      {R"({"buttons": [{"label": "l", "z": null}]})", [](DiscordCfg& c) { c.buttons = {ButtonCfg{"l", "", {}, {}}}; }},
      // The same name in two different objects is no repeat.
      {R"({"scopes": {}, "buttons": [{"scopes": ["menu"]}, {"scopes": []}]})",
       [](DiscordCfg& c) {
         c.scopes = {};
         c.buttons = {ButtonCfg{"", "", {"menu"}, {}}, ButtonCfg{}};
       }},
      {R"({"app_id": "  "})", [](DiscordCfg& c) { c.app_id = "  "; }},

      {R"({"enabled": "true"})", nullptr},
      {R"({"enabled": 1})", nullptr},
      {R"({"app_id": 42})", nullptr},
      {R"({"app_id": null})", nullptr},
      {R"({"buttons": null})", nullptr},
      {R"({"scopes": null})", nullptr},
      {R"({"scopes": {"menu": null}})", nullptr},
      {R"({"scopes": {"menu": {"state": null}}})", nullptr},
      {R"({"buttons": [null]})", nullptr},
      {R"({"buttons": [{"modes": ["a", null]}]})", nullptr},
      {R"({"buttons": [{"scopes": "menu"}]})", nullptr},
      {R"({"buttons": {}})", nullptr},
      {R"({"scopes": "menu"})", nullptr},
      {R"({"app_id": "1", "app_id": "2"})", nullptr},
      {R"({"scopes": {"menu": {}, "menu": {}}})", nullptr},
      {R"({"scopes": {"game": {"state": "a", "state": "b"}}})", nullptr},
      {R"({"buttons": [{"url": "a", "url": "a"}]})", nullptr},
      {R"([true, "1", "", "", "", "", {}, [], 0])", nullptr},
      {R"({"scopes": [{}, {}, {}, {}]})", nullptr},
      {R"({"scopes": {"login": ["a", "b", "c"]}})", nullptr},
      {"{}x", nullptr},
      {"{} {}", nullptr},
      {"", nullptr},
      {"null", nullptr},
      {"\"x\"", nullptr},
      {"\xEF\xBB\xBF{}", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = read_discord_cfg(c.body);
    if (!c.expect) {
      EXPECT_FALSE(got.has_value()) << c.body;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error();
    EXPECT_TRUE(*got == with(c.expect)) << c.body;
  }
}

TEST(PresenceConfigTest, BuiltInConfiguration) {
  const DiscordCfg c = default_discord_cfg();
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.app_id.size(), 19u);
  EXPECT_EQ(c.app_id, kBuiltInDiscordAppId);
  EXPECT_EQ(c.scopes.login.state, "Авторизуется");
  EXPECT_EQ(c.scopes.menu.state, "%username% выбирает режим");
  EXPECT_EQ(c.scopes.game.state, "%username% играет: %mode%");
  EXPECT_EQ(c.scopes.game.details, "Vellaquint");
  EXPECT_TRUE(c.buttons.empty());
}

}  // namespace
}  // namespace vella::upkeep
