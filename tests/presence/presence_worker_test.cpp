// The presence worker against a fake chat client on a Unix socket in a temporary
// XDG_RUNTIME_DIR: frames, reconnects, a stuck client and bursts.

#include "fake_discord.hpp"
#include "support/command_env.hpp"
#include "support/temp_dir.hpp"
#include "upkeep/presence_worker.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vella::upkeep {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::DiscordFrame;

PresenceRequest request(std::string details, std::string app_id = "111") {
  PresenceRequest r;
  r.app_id = std::move(app_id);
  r.details = std::move(details);
  r.large_image = "large";
  r.large_text = "Vellaquint";
  return r;
}

std::size_t count_activities(const std::vector<DiscordFrame>& frames) {
  std::size_t n = 0;
  for (auto& f : frames) n += f.is_activity() ? 1 : 0;
  return n;
}

class PresenceWorkerTest : public ::testing::Test {
 protected:
  PresenceWorkerTest() {
    env.set("XDG_RUNTIME_DIR", runtime.path().string());
    env.set("TMPDIR", runtime.path().string());
  }
  platform::DiscordIpcOptions options(std::chrono::milliseconds limit = 5s) {
    platform::DiscordIpcOptions o;
    o.io_limit = limit;
    return o;
  }
  std::filesystem::path socket_path(int n = 0) const {
    return runtime.path() / ("discord-ipc-" + std::to_string(n));
  }

  test::TempDir runtime;
  test::ScopedEnv env;
};

TEST_F(PresenceWorkerTest, HandshakeActivityClearAndClose) {
  test::FakeDiscord discord(socket_path(3));  // the first free number need not be 0
  PresenceWorker worker(options());
  PresenceRequest r = request("Vellaquint");
  r.state = "vq выбирает режим";
  r.start = 1700000000;
  r.buttons = {{"Сайт", "https://vellaquint.example"}};
  worker.send(r);
  ASSERT_TRUE(discord.wait_frames(2));
  worker.send(PresenceClear{});
  ASSERT_TRUE(discord.wait_frames(4));

  const auto f = discord.frames();
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].op, 0u);
  EXPECT_EQ(f[0].body, (json{{"v", 1}, {"client_id", "111"}}));
  EXPECT_TRUE(f[1].is_activity());
  EXPECT_EQ(f[1].body["args"]["pid"], ::getpid());
  EXPECT_TRUE(f[1].body["nonce"].is_string());
  EXPECT_EQ(f[1].activity(), (json{{"details", "Vellaquint"},
                                  {"state", "vq выбирает режим"},
                                  {"timestamps", {{"start", 1700000000}}},
                                  {"assets", {{"large_image", "large"}, {"large_text", "Vellaquint"}}},
                                  {"buttons", {{{"label", "Сайт"}, {"url", "https://vellaquint.example"}}}}}));
  EXPECT_TRUE(f[2].is_activity());
  EXPECT_TRUE(f[2].activity().is_null());  // clear
  EXPECT_NE(f[2].body["nonce"], f[1].body["nonce"]);
  EXPECT_EQ(f[3].op, 2u);  // close
  EXPECT_TRUE(discord.wait_closed(1));

  // A clear with nothing open opens nothing.
  worker.send(PresenceClear{});
  worker.send(request("again"));
  ASSERT_TRUE(discord.wait_frames(6));
  EXPECT_EQ(discord.connections(), 2);
  EXPECT_EQ(discord.frames()[4].op, 0u);
}

TEST_F(PresenceWorkerTest, ActivityPartsFollowTheRequest) {
  PresenceRequest bare;
  bare.large_text = "hover without an image";
  bare.small_image = "small";
  EXPECT_EQ(build_activity(bare), (json{{"assets", {{"small_image", "small"}}}}));
  bare = {};
  bare.start = 5;
  EXPECT_EQ(build_activity(bare), (json{{"timestamps", {{"start", 5}}}, {"assets", json::object()}}));
}

TEST_F(PresenceWorkerTest, AnotherAppIdReconnectsWithoutClearing) {
  test::FakeDiscord discord(socket_path());
  PresenceWorker worker(options());
  worker.send(request("a", "111"));
  ASSERT_TRUE(discord.wait_frames(2));
  worker.send(request("b", "111"));
  ASSERT_TRUE(discord.wait_frames(3));
  EXPECT_EQ(discord.connections(), 1);  // same id: same connection
  worker.send(request("c", "222"));
  ASSERT_TRUE(discord.wait_frames(6));
  const auto f = discord.frames();
  EXPECT_EQ(f[3].op, 2u);  // closed, not cleared first
  EXPECT_EQ(f[3].connection, 1);
  EXPECT_EQ(f[4].op, 0u);
  EXPECT_EQ(f[4].body["client_id"], "222");
  EXPECT_EQ(f[5].activity()["details"], "c");
  EXPECT_EQ(f[5].connection, 2);
}

TEST_F(PresenceWorkerTest, RefusedActivityKeepsTheConnection) {
  test::FakeDiscord discord(socket_path());
  discord.refuse_activities = true;
  PresenceWorker worker(options());
  worker.send(request("refused"));
  ASSERT_TRUE(discord.wait_frames(2));
  discord.refuse_activities = false;
  worker.send(request("fine"));
  ASSERT_TRUE(discord.wait_frames(3));
  // No close and no second handshake in between: an error event is not a lost connection.
  const auto f = discord.frames();
  EXPECT_EQ(f[2].activity()["details"], "fine");
  EXPECT_EQ(discord.connections(), 1);
}

TEST_F(PresenceWorkerTest, ClientThatHungUpIsReconnectedOnTheNextUpdate) {
  test::FakeDiscord discord(socket_path());
  PresenceWorker worker(options());
  worker.send(request("before"));
  ASSERT_TRUE(discord.wait_frames(2));
  discord.hang_up();
  ASSERT_TRUE(discord.wait_closed(1));
  // The write to the dead connection fails without SIGPIPE (which would end this test).
  worker.send(request("after"));
  ASSERT_TRUE(discord.wait([](const auto& f) { return count_activities(f) == 2; }));
  const auto acts = discord.activities();
  EXPECT_EQ(acts.back().activity()["details"], "after");
  EXPECT_EQ(acts.back().connection, 2);
}

TEST_F(PresenceWorkerTest, NoClientRunningThenStarted) {
  // Counts the connection attempts; a socket that is not there when the candidates are
  // listed cannot be reached by that attempt, so the test knows each attempt's fate.
  std::atomic<int> attempts{0};
  platform::DiscordIpcOptions o = options();
  o.candidates = [&] {
    std::vector<std::filesystem::path> there;
    for (auto& p : platform::discord_ipc_candidates())
      if (std::filesystem::exists(p)) there.push_back(p);
    ++attempts;
    return there;
  };
  PresenceWorker worker(o);
  worker.send(request("nobody listens"));
  while (attempts.load() < 1) std::this_thread::sleep_for(5ms);
  // Starting the client changes nothing until the next message.
  test::FakeDiscord discord(socket_path());
  worker.send(request("now"));
  ASSERT_TRUE(discord.wait_frames(2));
  EXPECT_EQ(attempts.load(), 2);
  EXPECT_EQ(discord.frames()[1].activity()["details"], "now");
}

TEST_F(PresenceWorkerTest, StuckClientIsGivenUpWithinTheLimit) {
  test::FakeDiscord discord(socket_path());
  PresenceWorker worker(options(300ms));
  discord.silent = true;
  const auto t0 = std::chrono::steady_clock::now();
  worker.send(request("stuck"));
  // The handshake is never answered: the worker hangs up after the limit.
  ASSERT_TRUE(discord.wait_closed(1));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);  // never answered: only the limit ends it
  EXPECT_EQ(discord.frames().size(), 1u);

  discord.silent = false;
  worker.send(request("served"));
  ASSERT_TRUE(discord.wait([](const auto& f) { return count_activities(f) == 1; }));
  EXPECT_EQ(discord.activities().back().activity()["details"], "served");
}

TEST_F(PresenceWorkerTest, ClientThatStopsAnsweringSetsIsLeftAndTheNextUpdateServed) {
  test::FakeDiscord discord(socket_path());
  PresenceWorker worker(options(300ms));
  worker.send(request("first"));
  ASSERT_TRUE(discord.wait_frames(2));
  discord.silent = true;
  worker.send(request("unanswered"));
  // Set, reconnect, handshake unanswered: the connection is dropped within a few limits.
  ASSERT_TRUE(discord.wait_closed(2, 10s));
  discord.silent = false;
  worker.send(request("last"));
  ASSERT_TRUE(discord.wait([](const auto& f) {
    return !f.empty() && f.back().is_activity() && f.back().activity()["details"] == "last";
  }));
}

TEST_F(PresenceWorkerTest, BurstEndsWithTheNewestActivity) {
  test::FakeDiscord discord(socket_path());
  discord.hold_handshake = true;
  PresenceWorker worker(options(60s));
  // The whole burst comes while the handshake is unanswered.
  for (int i = 1; i <= 50; ++i) worker.send(request(std::to_string(i)));
  ASSERT_TRUE(discord.handshake_gate.wait_arrived(1));
  discord.handshake_gate.open();
  ASSERT_TRUE(discord.wait([](const auto& f) {
    return !f.empty() && f.back().is_activity() && f.back().activity()["details"] == "50";
  }));
  // The ones that came during the slow handshake were replaced, never sent late: the
  // worker sends in order, so a late one would come before the next update.
  const auto acts = discord.activities();
  EXPECT_LE(acts.size(), 2u);
  EXPECT_FALSE(discord.handshake_gate.overran());
  worker.send(request("after"));
  ASSERT_TRUE(discord.wait([](const auto& f) {
    return !f.empty() && f.back().is_activity() && f.back().activity()["details"] == "after";
  }));
  EXPECT_EQ(discord.activities().size(), acts.size() + 1);
}

TEST_F(PresenceWorkerTest, SocketCandidatesIncludeSandboxedClients) {
  std::filesystem::create_directories(runtime.path() / "app" / "com.discordapp.Discord");
  const auto c = platform::discord_ipc_candidates();
  ASSERT_GE(c.size(), 20u);
  EXPECT_EQ(c[0], runtime.path() / "discord-ipc-0");
  EXPECT_EQ(c[9], runtime.path() / "discord-ipc-9");
  EXPECT_EQ(c[10], runtime.path() / "app" / "com.discordapp.Discord" / "discord-ipc-0");
  EXPECT_EQ(c.back(), std::filesystem::path("/tmp/discord-ipc-9"));
  // TMPDIR equal to XDG_RUNTIME_DIR is looked at once.
  EXPECT_EQ(std::count(c.begin(), c.end(), runtime.path() / "discord-ipc-0"), 1);
}

}  // namespace
}  // namespace vella::upkeep
