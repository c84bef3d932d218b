// The old-installation move across volumes (/dev/shm to the temporary folder) against
// coreutils' mv on the same tree, in one run: "ratio" is our time over mv's. Same
// volume moves are renames and cost next to nothing either way.

#include "support/temp_dir.hpp"
#include "upkeep/legacy_move.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// A game-like tree: a few large archives and many small files.
void make_tree(const fs::path& root) {
  std::mt19937 gen(7);
  std::string big(4 << 20, '\0');
  for (auto& c : big) c = static_cast<char>(gen());
  for (int i = 0; i < 24; ++i) {
    fs::create_directories(root / "libraries");
    std::ofstream(root / "libraries" / ("lib" + std::to_string(i) + ".jar"), std::ios::binary) << big;
  }
  const std::string small(3000, 's');
  for (int i = 0; i < 3000; ++i) {
    const fs::path dir = root / "assets" / std::to_string(i % 64);
    fs::create_directories(dir);
    std::ofstream(dir / std::to_string(i), std::ios::binary) << small;
  }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_MoveAcrossVolumes(benchmark::State& state) {
  vella::test::TempDir dest_parent;
  const fs::path src = fs::path("/dev/shm") / "vella-legacy-bench";
  double ours = 0, mv = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(src);
    make_tree(src);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    const auto errors = vella::upkeep::transfer_legacy_files(nullptr, src, dest_parent.path() / "ours");
    fs::remove_all(src);  // what the removal of the old folders adds after a copy
    ours += seconds_since(t0);
    if (!errors.empty()) state.SkipWithError(errors.front().c_str());

    state.PauseTiming();
    make_tree(src);
    state.ResumeTiming();
    t0 = std::chrono::steady_clock::now();
    const std::string cmd = "mv " + src.string() + " " + (dest_parent.path() / "mv").string();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("mv failed");
    mv += seconds_since(t0);

    state.PauseTiming();
    fs::remove_all(dest_parent.path() / "ours");
    fs::remove_all(dest_parent.path() / "mv");
    state.ResumeTiming();
  }
  fs::remove_all(src);
  state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
  state.counters["mv_s"] = mv / static_cast<double>(state.iterations());
  state.counters["ratio"] = mv > 0 ? ours / mv : 0;
}
BENCHMARK(BM_MoveAcrossVolumes)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
