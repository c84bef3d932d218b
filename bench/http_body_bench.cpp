// What a reply body held in memory costs: the peak resident growth of one send() of a
// body just under the ceiling, as a ratio to the body's own size (1.0 is the floor: the
// body itself). Announced and chunked bodies, from a loopback server. Memory freed by one
// case is reused by the next: run a case alone (--benchmark_filter) for its own figure.

#include "platform/http/http_client.hpp"
#include "support/command_env.hpp"
#include "support/fake_api.hpp"
#include "support/peak_memory.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace vella;

void BM_BodyPeakMemory(benchmark::State& state) {
  const bool announced = state.range(0) != 0;
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(1)) * test::kMiB;
  test::CommandEnv env;
  test::FakeApi api;
  test::Reply r{.status = 200, .body = "", .content_type = "application/octet-stream"};
  r.flood = size;
  r.flood_length = announced;
  api.set("GET", "/body", r);
  auto client = http::Client::create();
  double worst = 0;
  for (auto _ : state) {
    if (!test::reset_peak_memory()) {
      state.SkipWithError("the kernel does not reset the peak");
      return;
    }
    const std::uint64_t before = test::peak_memory_bytes();
    auto resp = client->send({.url = api.url("/body"), .max_body = size});
    if (!resp || resp->body.size() != size) {
      state.SkipWithError("the body did not arrive whole");
      return;
    }
    const std::uint64_t peak = test::peak_memory_bytes();
    worst = std::max(worst, static_cast<double>(peak - std::min(peak, before)) / static_cast<double>(size));
  }
  state.counters["peak_to_body"] = worst;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_BodyPeakMemory)
    ->ArgNames({"announced", "mib"})
    ->Args({0, 63})
    ->Args({1, 63})
    ->Args({0, 16})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
