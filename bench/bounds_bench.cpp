// The bounds against hostile input, measured with the launcher's real settings:
//   SpeedFloor/honest   a 50 KiB/s source for 45 s (one and a half windows of the
//                       floor) arrives whole;
//   SpeedFloor/trickle  a 2 B/s source fails: seconds until the attempt ends;
//   PresenceFill        the heaviest status text a configuration can hold;
//   TinyValues          a 60 MiB document of "0," refused by a list reader, with the
//                       peak resident memory it took.
// Slow on purpose (the speed rows take about 75 s); run by hand:
//   build/bench/bounds_bench --benchmark_filter=...

#include "core/json.hpp"
#include "platform/http/http_client.hpp"
#include "support/command_env.hpp"
#include "support/fake_api.hpp"
#include "support/peak_memory.hpp"
#include "upkeep/presence_update.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace vella;
using namespace std::chrono_literals;

void SpeedFloor(benchmark::State& state, bool honest) {
  test::CommandEnv env;
  test::FakeApi api;
  test::Reply r{.status = 200, .content_type = "application/octet-stream"};
  if (honest) {
    r.body = std::string(45 * 50 * 1024, 'h');
    r.drip_bytes = 5 * 1024;
    r.drip_interval = 100ms;
  } else {
    r.body = std::string(1024, 't');
    r.drip_bytes = 2;
    r.drip_interval = 1000ms;
  }
  api.set("GET", "/f", r);
  const auto client = http::Client::create();  // the launcher's own floor and window
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t got = 0;
    const auto res = client->stream({.url = api.url("/f")}, [&](std::string_view c) {
      got += c.size();
      return true;
    });
    state.counters["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.counters["ok"] = res.has_value() ? 1 : 0;
    state.counters["KiB"] = static_cast<double>(got) / 1024.0;
  }
}
BENCHMARK_CAPTURE(SpeedFloor, honest, true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(SpeedFloor, trickle, false)->Iterations(1)->Unit(benchmark::kSecond);

std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

void PresenceFill(benchmark::State& state) {
  upkeep::DiscordCfg cfg = upkeep::default_discord_cfg();
  cfg.scopes.game = {repeat("%mode%", 256 * 1024 / 6), repeat("%username%", 256 * 1024 / 10)};
  const upkeep::PresencePlace place{"game", repeat("%mode%", 10 * 1024), "p", repeat("ж", 32 * 1024)};
  for (auto _ : state) benchmark::DoNotOptimize(upkeep::build_presence_request(cfg, place, std::nullopt));
}
BENCHMARK(PresenceFill)->Unit(benchmark::kMicrosecond);

void TinyValues(benchmark::State& state) {
  std::string text = R"({"entries":[)";
  text.reserve(60u << 20);
  while (text.size() < (60u << 20)) text += "0,";
  for (auto _ : state) {
    test::reset_peak_memory();
    const std::uint64_t before = test::peak_memory_bytes();
    const auto v = json::parse(text, json::Duplicates::KeepLast, json::kListValues);
    state.counters["refused"] = v.has_value() ? 0 : 1;
    state.counters["peak_MiB_over_text"] =
        static_cast<double>(test::peak_memory_bytes() - before) / static_cast<double>(test::kMiB);
  }
}
BENCHMARK(TinyValues)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
