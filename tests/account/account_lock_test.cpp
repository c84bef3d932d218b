// Who holds the core through an exchange: a slow sign-in, session check, hand-off
// wait, catalogue or online poll keeps the next locking command waiting; the admin
// proxy, the rights check and the live-state poll do not.

#include "support/api_commands.hpp"
#include "support/fake_routes.hpp"
#include "upkeep/presence_right.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vella {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A reply held back until the test opens the gate.
struct Gate {
  std::promise<void> open_promise;
  std::shared_future<void> opened = open_promise.get_future().share();
  void open() { open_promise.set_value(); }
  test::Handler hold(test::Reply reply) {
    return [f = opened, reply](const test::RecordedRequest&) {
      f.wait_for(60s);
      return reply;
    };
  }
};

TEST(AccountLock, SlowExchangeHoldsTheCoreAndTheNextCommandWaits) {
  struct Case {
    const char* command;
    json args;
    const char* method;
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {"account_sign_in", {{"username", "u"}, {"password", "p"}}, "POST", "/api/client/account/sign-in",
       R"({"token":"t"})"},
      {"account_check", {{"token", "t"}}, "GET", "/api/client/account/whoami", R"({"username":"u"})"},
      {"account_tg_wait", {{"sessionToken", "s"}}, "GET", "/api/client/account/telegram/wait", R"({"state":"x"})"},
      {"catalog_modes", {{"token", "t"}}, "GET", "/api/client/catalog/packs", R"({"status":"ok","packs":[]})"},
      {"catalog_online", json::object(), "GET", "/api/client/catalog/online", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    test::ApiCommands t;
    Gate gate;
    t.api.set_handler(c.method, c.path, gate.hold(test::reply(200, c.body)));
    auto slow = t.harness.start(c.command, c.args);
    ASSERT_TRUE(eventually([&] { return t.api.count(c.path) == 1; }));
    auto prefs = t.harness.start("prefs_load", json::object());
    // The second command has queued behind the first and does not start while it runs.
    ASSERT_TRUE(eventually([&] { return t.core->queued() == 2; }));
    EXPECT_EQ(prefs.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout);
    gate.open();
    ASSERT_EQ(slow.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(prefs.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(slow.get().has_value()) << slow.get().error();
    EXPECT_TRUE(prefs.get().has_value());
    t.harness.join();
  }
}

TEST(AccountLock, AdminCallRightsCheckAndLiveStateLeaveTheCoreFree) {
  test::ApiCommands t;
  upkeep::PresenceRightCache cache(core::system_now(), 60s);
  t.harness.ctx.presence_right = &cache;
  Gate gate;
  t.api.set_handler("GET", "/api/client/admin/users", gate.hold(test::reply(200, "{}")));
  t.api.set_handler("GET", test::kRightsPath, gate.hold(test::reply(200, R"({"rpc_toggle":true})")));
  auto admin = t.harness.start("admin_call", {{"method", "GET"}, {"path", "/api/client/admin/users"}, {"token", "a"}});
  t.api.set_handler("GET", "/api/client/catalog/state", gate.hold(test::reply(304, "")));
  auto rights = t.harness.start("account_rights", json::object());
  auto state = t.harness.start("app_state", {{"token", "t"}, {"etag", "e"}});
  ASSERT_TRUE(eventually([&] {
    return t.api.count("/api/client/admin/users") == 1 && t.api.count(test::kRightsPath) == 1 &&
           t.api.count("/api/client/catalog/state") == 1;
  }));
  // Both are held at the server; a locking command still runs at once.
  auto prefs = t.harness.start("prefs_load", json::object());
  ASSERT_EQ(prefs.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(rights.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(admin.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(state.wait_for(0ms), std::future_status::timeout);
  gate.open();
  ASSERT_EQ(state.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(*state.get(), (json{{"changed", false}}));
  ASSERT_EQ(rights.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(*rights.get(), (json{{"rpc_toggle", true}}));
  ASSERT_EQ(admin.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(*admin.get(), json::object());
  t.harness.join();
}

}  // namespace
}  // namespace vella
