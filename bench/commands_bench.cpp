// How long the command layer's own steps take: an inline command through the
// dispatcher, reading prefs.json, and probing many mirrors at once (which should
// cost about one slow mirror, not the sum of them).

#include "core/prefs.hpp"
#include "ipc/dispatch_context.hpp"
#include "ipc/dispatcher.hpp"
#include "net/mirror_probe.hpp"
#include "net/mirror_table.hpp"
#include "support/command_env.hpp"
#include "support/fake_routes.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace vella;

void BM_DispatchInline(benchmark::State& state) {
  ipc::DispatchContext ctx;
  const auto args = nlohmann::json::object();
  for (auto _ : state) {
    nlohmann::json out;
    ipc::dispatch_command(ctx, "net_mirror_health", args, nullptr, [&](ipc::CommandResult r) { out = std::move(*r); });
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DispatchInline);

void BM_ParsePrefs(benchmark::State& state) {
  test::CommandEnv env;
  const std::string text = core::serialize_prefs(core::default_prefs());
  for (auto _ : state) benchmark::DoNotOptimize(core::parse_prefs(text));
}
BENCHMARK(BM_ParsePrefs);

// N mirrors on loopback, each answering its release check after 50 ms.
void BM_ProbeMirrors(benchmark::State& state) {
  test::FakeApi primary;
  test::CommandEnv env(primary.base_url());
  std::vector<std::unique_ptr<test::FakeApi>> mirrors;
  std::vector<nlohmann::json> hosts;
  for (int i = 0; i < state.range(0); ++i) {
    auto m = std::make_unique<test::FakeApi>();
    m->set("GET", test::kReleasePath, test::reply(200, R"({"platform":"x"})", 50ms));
    hosts.push_back(test::host(m->base_url()));
    mirrors.push_back(std::move(m));
  }
  net::MirrorState table = net::build_mirror_state(primary.base_url());
  net::apply_mirror_list(table, nlohmann::json{{"hosts", hosts}});
  auto client = http::Client::create();
  for (auto _ : state) benchmark::DoNotOptimize(net::probe_mirrors(table, client, core::system_now()));
}
BENCHMARK(BM_ProbeMirrors)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
