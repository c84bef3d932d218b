// Play on a complete pack: the time from the page's first command to the game's start,
// and the share of it spent in the pack's fingerprint. Runs the page's command
// sequence (game_arm, build_fingerprint, build_diff, then build_prune, extras_apply and
// build_fetch when the plan asks for them, then game_start) through the dispatcher
// against the demo network on loopback, with the demo game as the game (headless, it
// exits after a second). The first Play fetches everything (pack, Java, assets); the
// timed ones find the pack complete. Then the same on a 10,000-file pack (the demo pack
// plus small configs and mods, all in the manifest and already in place).
//
//   scripts/demo-network.sh build/demo-net && build/bench/play_bench [--data build/demo-net] [--runs 5]

#include "core/app_core.hpp"
#include "support/command_env.hpp"
#include "support/command_harness.hpp"
#include "support/demo_data.hpp"
#include "support/demo_play.hpp"
#include "support/fake_api.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace http = vella::http;
namespace test = vella::test;
namespace core = vella::core;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct PlayTimes {
  std::map<std::string, double> step_ms;  // per command
  double total_ms = 0;
  std::size_t fetched = 0;  // files build_fetch was asked for
};

class Player {
 public:
  Player(test::CommandHarness& h, fs::path root, const test::DemoAccount& account, json mode)
      : h_(h), root_(std::move(root)), account_(account), mode_(std::move(mode)) {}

  PlayTimes play() {
    PlayTimes t;
    const std::string id = mode_["id"];
    const std::string folder = mode_["pack_folder"].is_string() ? mode_["pack_folder"].get<std::string>() : id;
    const json checked = mode_["checked_paths"];
    auto step = [&](const char* name, const json& args) {
      const auto at = Clock::now();
      auto out = h_.call(name, args, std::chrono::minutes(5));
      t.step_ms[name] += ms_since(at);
      if (!out.reply || !*out.reply) {
        fmt::print(stderr, "{} failed: {}\n", name, out.reply ? out.reply->error() : "no answer");
        std::exit(1);
      }
      return **out.reply;
    };
    const std::size_t exits = game_ends();
    const auto start = Clock::now();
    step("game_arm", json::object());
    const json known = step("build_fingerprint", {{"installRoot", root_.string()}, {"packFolder", folder},
                                                  {"checkedPaths", checked}});
    const json plan = step("build_diff", {{"packId", id}, {"knownHashes", known}, {"checkedPaths", checked},
                                          {"enabledOptional", json::array()}, {"token", account_.token},
                                          {"forceUpdate", mode_["forced_paths"]}});
    auto part = [&](const char* k) { return plan.contains(k) && plan[k].is_array() ? plan[k] : json::array(); };
    if (!part("delete").empty())
      step("build_prune", {{"installRoot", root_.string()}, {"packFolder", folder}, {"files", part("delete")}});
    if (!part("disable").empty() || !part("restore").empty())
      step("extras_apply", {{"installRoot", root_.string()}, {"packFolder", folder}, {"disable", part("disable")},
                            {"restore", part("restore")}});
    if (!part("download").empty()) {
      t.fetched = part("download").size();
      step("build_fetch", {{"packId", id}, {"files", part("download")}, {"installRoot", root_.string()},
                           {"packFolder", folder}, {"token", account_.token}});
    }
    step("game_start", {{"installRoot", root_.string()}, {"packFolder", folder}, {"packId", id},
                        {"nickname", account_.username}, {"profileUuid", account_.uuid}, {"memoryMb", 512},
                        {"finalJoinHost", mode_["join_host"]}, {"playerToken", account_.token},
                        {"modeName", mode_["name"]}});
    t.total_ms = ms_since(start);
    // The next Play waits for this game to end, as a player's would.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (game_ends() == exits && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return t;
  }

 private:
  std::size_t game_ends() const {
    return static_cast<std::size_t>(std::ranges::count_if(
        h_.app.events(), [](const auto& e) { return e.name == "game:exit" || e.name == "game:crash"; }));
  }
  test::CommandHarness& h_;
  fs::path root_;
  const test::DemoAccount& account_;
  json mode_;
};

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? 0 : v[v.size() / 2];
}

void report(const std::string& what, const std::vector<PlayTimes>& runs) {
  std::vector<double> total, fp;
  std::map<std::string, std::vector<double>> steps;
  for (const auto& r : runs) {
    total.push_back(r.total_ms);
    for (const auto& [k, v] : r.step_ms) steps[k].push_back(v);
  }
  const double t = median(total);
  const double f = median(steps["build_fingerprint"]);
  fmt::print("{}: click to game start {:.0f} ms (median of {}), fingerprint {:.0f} ms = {:.0f}%\n", what, t,
             runs.size(), f, t > 0 ? 100.0 * f / t : 0.0);
  for (const auto& [k, v] : steps) fmt::print("    {:<18} {:>8.1f} ms\n", k, median(v));
}

// Grows the installed pack to `files` files (small configs and mods, the same as the demo
// server's --classic-files) and serves a manifest that lists them all.
void grow_pack(test::FakeApi& api, const std::vector<test::FakeApi*>& mirrors, const fs::path& pack, const std::string& id, std::size_t files) {
  auto client = http::Client::create();
  http::Request req;
  req.url = api.url(fmt::format("/api/client/catalog/packs/{}/files", id));
  auto resp = client->send(req);
  if (!resp || !resp->success()) {
    fmt::print(stderr, "manifest request failed\n");
    std::exit(1);
  }
  json manifest = json::parse(resp->body);
  auto grown = test::grow_pack(pack, manifest["entries"].size(), files);
  if (!grown) {
    fmt::print(stderr, "growing the pack: {}\n", grown.error());
    std::exit(1);
  }
  for (const auto& f : *grown) manifest["entries"].push_back({{"path", f.path}, {"sha256", f.sha256}, {"bytes", f.bytes}});
  for (test::FakeApi* host : mirrors)
    host->set_json("GET", fmt::format("/api/client/catalog/packs/{}/files", id), 200, manifest);
  api.set_json("GET", fmt::format("/api/client/catalog/packs/{}/files", id), 200, manifest);
  fmt::print("pack grown to {} files\n", manifest["entries"].size());
}

}  // namespace

int main(int argc, char** argv) {
  fs::path data = "build/demo-net";
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--data") data = argv[i + 1];
    if (k == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }

  test::FakeApi api;
  test::FakeApi mirror_a, mirror_b;
  test::seed_demo_data(api);
  if (auto r = test::seed_demo_play(api, data, {&mirror_a, &mirror_b}); !r) {
    fmt::print(stderr, "demo data: {}\n", r.error());
    return 1;
  }
  test::CommandEnv env(api.base_url());
  test::ScopedEnv more;
  for (const char* k : {"VELLA_JAVA_RELEASES_URL", "VELLA_JAVA_BUILDS_URL", "VELLA_GAME_META_URL"})
    more.set(k, api.base_url());
  more.set("VELLA_GAME_OBJECTS_URL", api.url("/objects"));
  more.set("VELLA_JAVA_PROXIES", "");
  more.set("VELLA_DEMO_GAME_SECONDS", "1");
  more.unset("DISPLAY");  // the demo game runs headless and ends by itself
  more.unset("WAYLAND_DISPLAY");

  test::TempDir root;
  test::DemoAccount account;
  json mode;
  const json catalogue = test::demo_packs_reply();
  for (const auto& m : catalogue["packs"])
    if (m["id"] == "classic") mode = m;

  test::CommandHarness harness(core::make_core_handle(core::build_app_core(api.base_url())));
  Player player(harness, root.path(), account, mode);

  const auto first = player.play();
  fmt::print("first Play (pack, Java and assets fetched): {:.0f} ms, {} pack files\n", first.total_ms, first.fetched);

  std::vector<PlayTimes> demo;
  for (int i = 0; i < runs; ++i) {
    demo.push_back(player.play());
    if (demo.back().fetched != 0) fmt::print(stderr, "warning: a Play on the complete pack fetched files\n");
  }
  report("demo pack", demo);

  grow_pack(api, {&mirror_a, &mirror_b}, root.path() / "classic", "classic", 10'000);
  std::vector<PlayTimes> big;
  for (int i = 0; i < runs; ++i) {
    big.push_back(player.play());
    if (big.back().fetched != 0) fmt::print(stderr, "warning: a Play on the complete pack fetched files\n");
  }
  report("10,000-file pack", big);
  harness.join();
  return 0;
}
