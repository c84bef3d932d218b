// Who holds the core through an exchange: a slow sign-in keeps the next locking
// command waiting; the admin proxy and the rights check do not.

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

TEST(AccountLock, SlowSignInHoldsTheCoreAndTheNextCommandWaits) {
  test::ApiCommands t;
  Gate gate;
  t.api.set_handler("POST", "/api/client/account/sign-in", gate.hold(test::reply(200, R"({"token":"t"})")));
  auto sign_in = t.harness.start("account_sign_in", {{"username", "u"}, {"password", "p"}});
  ASSERT_TRUE(eventually([&] { return t.api.count("/api/client/account/sign-in") == 1; }));
  auto prefs = t.harness.start("prefs_load", json::object());
  // The second command has queued behind the first and does not start while it runs.
  ASSERT_TRUE(eventually([&] { return t.core->queued() == 2; }));
  EXPECT_EQ(prefs.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(sign_in.wait_for(0ms), std::future_status::timeout);
  gate.open();
  ASSERT_EQ(sign_in.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(prefs.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(sign_in.get().has_value());
  EXPECT_TRUE(prefs.get().has_value());
  t.harness.join();
}

TEST(AccountLock, AdminCallAndRightsCheckLeaveTheCoreFree) {
  test::ApiCommands t;
  upkeep::PresenceRightCache cache(core::system_now(), 60s);
  t.harness.ctx.presence_right = &cache;
  Gate gate;
  t.api.set_handler("GET", "/api/client/admin/users", gate.hold(test::reply(200, "{}")));
  t.api.set_handler("GET", test::kRightsPath, gate.hold(test::reply(200, R"({"rpc_toggle":true})")));
  auto admin = t.harness.start("admin_call", {{"method", "GET"}, {"path", "/api/client/admin/users"}, {"token", "a"}});
  auto rights = t.harness.start("account_rights", json::object());
  ASSERT_TRUE(eventually([&] {
    return t.api.count("/api/client/admin/users") == 1 && t.api.count(test::kRightsPath) == 1;
  }));
  // Both are held at the server; a locking command still runs at once.
  auto prefs = t.harness.start("prefs_load", json::object());
  ASSERT_EQ(prefs.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(rights.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(admin.wait_for(0ms), std::future_status::timeout);
  gate.open();
  ASSERT_EQ(rights.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(*rights.get(), (json{{"rpc_toggle", true}}));
  ASSERT_EQ(admin.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(*admin.get(), json::object());
  t.harness.join();
}

}  // namespace
}  // namespace vella
