// The core lock: waiters are served in the order they asked, and a command that
// holds it keeps the next one waiting.

#include "support/eventually.hpp"
#include "core/app_core.hpp"
#include "core/fifo_lock.hpp"
#include "support/command_env.hpp"
#include "support/command_harness.hpp"
#include "support/fake_routes.hpp"
#include "upkeep/presence_right.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vella {
namespace {

using test::eventually;

using namespace std::chrono_literals;
using nlohmann::json;

TEST(CoreLock, ServesWaitersInTheOrderTheyAsked) {
  core::Locked<std::vector<int>> shared;
  auto held = shared.lock();
  constexpr int kWaiters = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&shared, i] { shared.lock()->push_back(i); });
    // The next one asks only after this one has taken its place in the queue.
    ASSERT_TRUE(eventually([&] { return shared.queued() == static_cast<std::uint64_t>(i) + 2; }));
  }
  held.release();
  for (auto& t : threads) t.join();
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(*shared.lock(), expected);
}

TEST(CoreLock, HeldCoreDelaysCommands) {
  test::CommandEnv env;
  core::CoreOptions options;
  options.machine_id = [] { return std::string(64, 'b'); };
  test::CommandHarness harness(core::make_core_handle(core::build_app_core("http://127.0.0.1:9", options)));

  auto guard = harness.ctx.core->lock();
  auto current = harness.start("net_mirror_current", json::object());
  auto prefs = harness.start("prefs_load", json::object());
  ASSERT_TRUE(eventually([&] { return harness.ctx.core->queued() == 3; }));
  EXPECT_EQ(current.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(prefs.wait_for(0ms), std::future_status::timeout);
  guard.release();
  ASSERT_EQ(current.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(prefs.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(*current.get(), json("http://127.0.0.1:9"));
  EXPECT_EQ(current.get()->type(), json::value_t::string);
  EXPECT_TRUE(prefs.get()->is_object());
}

TEST(CoreLock, CommandHoldingTheCoreDelaysTheNext) {
  test::FakeApi api;
  // The rights reply is held until the test has seen the next command wait for the core.
  auto held = std::make_shared<test::Gate>();
  test::Reply rights_reply = test::reply(200, R"({"rpc_toggle":true})");
  rights_reply.gate = held;
  api.set("GET", test::kRightsPath, rights_reply);
  test::CommandEnv env(api.base_url());
  core::CoreOptions options;
  options.machine_id = [] { return std::string(64, 'c'); };
  test::CommandHarness harness(core::make_core_handle(core::build_app_core(api.base_url(), options)));
  upkeep::PresenceRightCache rights;
  harness.ctx.presence_right = &rights;

  // prefs_store keeps the core through its presence-right request.
  auto store = harness.start("prefs_store", json{{"discordRpc", false}});
  ASSERT_TRUE(held->wait_arrived(1));
  auto current = harness.start("net_mirror_current", json::object());
  ASSERT_TRUE(eventually([&] { return harness.ctx.core->queued() == 2; }));
  EXPECT_EQ(current.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(store.wait_for(0ms), std::future_status::timeout);
  held->open();
  ASSERT_EQ(store.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(current.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(store.get().has_value());
  EXPECT_EQ(*current.get(), json(api.base_url()));
}

}  // namespace
}  // namespace vella
