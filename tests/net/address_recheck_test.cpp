// Which commands check the API address before they ask the server, and which go
// straight to the address in use.

#include "support/api_commands.hpp"
#include "support/ports.hpp"

#include <gtest/gtest.h>

namespace vella {
namespace {

using nlohmann::json;

TEST(AddressRecheck, SignInSessionTelegramSignUpAndCatalogueCheckFirst) {
  struct Case {
    const char* command;
    json args;
    bool rechecks;
  };
  const Case cases[] = {
      {"account_sign_in", {{"username", "u"}, {"password", "p"}}, true},
      {"account_code_sign_in", {{"code", "123456"}}, true},
      {"account_check", {{"token", "t"}}, true},
      {"account_tg_begin", json::object(), true},
      {"account_sign_up", {{"username", "u"}, {"password", "p"}}, true},
      {"catalog_modes", {{"token", "t"}}, true},
      {"account_tg_wait", {{"sessionToken", "s"}}, false},
      {"account_profile", json::object(), false},
      {"account_ban_state", {{"username", "u"}}, false},
      {"catalog_news", json::object(), false},
      {"catalog_online", json::object(), false},
      {"catalog_ban_list", {{"username", "u"}}, false},
  };
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::closed_port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    test::ApiCommands t;
    // The answer of the probe that finds the live address.
    t.api.set_json("GET", "/api/client/catalog/online", 200, json::array());
    {
      auto core = t.core->lock();
      core->rest.base = dead;
      core->rest.candidates = {dead, t.api.base_url()};
      core->last_api_check.reset();
    }
    (void)t.call(c.command, c.args);
    EXPECT_EQ(t.core->lock()->rest.base, c.rechecks ? t.api.base_url() : dead);
  }
}

}  // namespace
}  // namespace vella
