// The pack fingerprint against the best tool for the job. Builds a pack-like tree
// (10,000 files, about 1 GB: many small configs and assets, some 1-50 MB jars) in a
// temporary folder and times, on the same warm tree in one run:
//   - build_fingerprint through the dispatcher, from the command sent to the reply;
//   - find ... -print0 | xargs -0 -P<nproc> -n 64 openssl dgst -sha256;
//   - the same with one openssl process per core.
// Then the same three with cold caches when /proc/sys/vm/drop_caches can be written.
//
//   fingerprint_bench [--files 10000] [--mb 1024] [--runs 5] [--keep DIR]

#include "core/app_core.hpp"
#include "support/command_harness.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  int files = 10000;
  std::uint64_t total_mb = 1024;
  int runs = 5;
  std::string keep;
};

// Sizes drawn like a pack: about 1% jars of 1-50 MB (log-uniform), the rest small
// configs and assets of 200 B to 64 KB, scaled so the whole comes to `total`.
std::vector<std::uint64_t> draw_sizes(int n, std::uint64_t total, std::mt19937_64& rng) {
  std::vector<std::uint64_t> sizes;
  std::uniform_real_distribution<double> u(0, 1);
  std::uint64_t small_sum = 0;
  const int jars = std::max(1, n / 100 * 1);
  for (int i = 0; i < n - jars; ++i) {
    const auto s = static_cast<std::uint64_t>(200 * std::pow(64 * 1024 / 200.0, u(rng) * u(rng)));
    sizes.push_back(s);
    small_sum += s;
  }
  std::vector<double> raw;
  double raw_sum = 0;
  for (int i = 0; i < jars; ++i) {
    raw.push_back(std::exp(std::log(1.0) + u(rng) * (std::log(50.0) - std::log(1.0))));
    raw_sum += raw.back();
  }
  const double left = total > small_sum ? static_cast<double>(total - small_sum) : 0;
  for (double r : raw) sizes.push_back(std::clamp<std::uint64_t>(static_cast<std::uint64_t>(r / raw_sum * left), 1u << 20, 50u << 20));
  std::ranges::shuffle(sizes, rng);
  return sizes;
}

void build_tree(const fs::path& pack, const Options& o) {
  std::mt19937_64 rng(20261213);
  const auto sizes = draw_sizes(o.files, o.total_mb << 20, rng);
  std::vector<char> buf(1 << 20);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    fs::path p;
    if (sizes[i] >= (1u << 20))
      p = pack / (i % 3 == 0 ? "mods" : fmt::format("libraries/org/lib{}/{}", i % 17, i % 5)) / fmt::format("f{}.jar", i);
    else if (i % 4 == 0)
      p = pack / "config" / fmt::format("c{}", i % 40) / fmt::format("f{}.toml", i);
    else
      p = pack / "assets" / "objects" / fmt::format("{:02x}", i % 256) / fmt::format("{:040x}", i);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    for (std::uint64_t left = sizes[i]; left > 0;) {
      const auto n = std::min<std::uint64_t>(left, buf.size());
      for (std::size_t k = 0; k + 8 <= n; k += 8) {
        const std::uint64_t v = rng();
        std::memcpy(buf.data() + k, &v, 8);
      }
      out.write(buf.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    total += sizes[i];
  }
  fmt::print("tree: {} files, {:.0f} MB in {}\n", sizes.size(), static_cast<double>(total) / 1048576.0, pack.string());
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double time_shell(const std::string& cmd) {
  const auto t = Clock::now();
  if (std::system(cmd.c_str()) != 0) fmt::print(stderr, "failed: {}\n", cmd);
  return seconds_since(t);
}

bool drop_caches() {
  ::sync();
  std::ofstream f("/proc/sys/vm/drop_caches");
  if (!f) return false;
  f << "3\n";
  f.flush();
  return static_cast<bool>(f);
}

std::string pipeline(const fs::path& pack, const std::string& per_process) {
  return fmt::format("find '{}' -type f -print0 | xargs -0 -P$(nproc) -n {} openssl dgst -sha256 > /dev/null",
                     pack.string(), per_process);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--files") o.files = std::atoi(argv[i + 1]);
    if (k == "--mb") o.total_mb = std::strtoull(argv[i + 1], nullptr, 10);
    if (k == "--runs") o.runs = std::atoi(argv[i + 1]);
    if (k == "--keep") o.keep = argv[i + 1];
  }
  const fs::path root = o.keep.empty() ? fs::temp_directory_path() / fmt::format("vella-fp-bench-{}", ::getpid())
                                       : fs::path(o.keep);
  const fs::path pack = root / "pack";
  if (!fs::exists(pack)) build_tree(pack, o);

  vella::test::CommandHarness harness(vella::core::make_core_handle(vella::core::AppCore{}));
  const nlohmann::json args{{"installRoot", root.string()}, {"packFolder", "pack"}, {"checkedPaths", nlohmann::json::array()}};
  std::size_t keys = 0;
  auto ours = [&] {
    const auto t = Clock::now();
    auto out = harness.call("build_fingerprint", args, std::chrono::minutes(10));
    const double s = seconds_since(t);
    if (!out.reply || !*out.reply) {
      fmt::print(stderr, "build_fingerprint failed\n");
      std::exit(1);
    }
    keys = (*out.reply)->size();
    return s;
  };
  const int per_core = (o.files + static_cast<int>(std::thread::hardware_concurrency()) - 1) /
                       static_cast<int>(std::thread::hardware_concurrency());
  const std::string p64 = pipeline(pack, "64");
  const std::string pcore = pipeline(pack, std::to_string(per_core));

  // Same digests as openssl, checked once.
  {
    auto out = harness.call("build_fingerprint", args, std::chrono::minutes(10));
    std::map<std::string, std::string> want;
    FILE* f = ::popen(fmt::format("cd '{}' && find . -type f -print0 | xargs -0 -n 256 openssl dgst -sha256 -r",
                                  pack.string()).c_str(), "r");
    char line[4096];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
      std::string s(line);
      if (s.size() < 68) continue;
      want[s.substr(s.find(" *./") + 4, s.size() - (s.find(" *./") + 4) - 1)] = s.substr(0, 64);
    }
    if (f != nullptr) ::pclose(f);
    std::map<std::string, std::string> got;
    for (const auto& [k, v] : (*out.reply)->items()) got[k] = v.get<std::string>();
    fmt::print("digests equal to openssl's: {} ({} files)\n", got == want ? "yes" : "NO", got.size());
  }

  // Warm: one untimed pass of each, then alternate.
  ours();
  time_shell(p64);
  time_shell(pcore);
  std::vector<double> a, b, c;
  for (int r = 0; r < o.runs; ++r) {
    a.push_back(ours());
    b.push_back(time_shell(p64));
    c.push_back(time_shell(pcore));
  }
  auto median = [](std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
  };
  const double ma = median(a), mb = median(b), mc = median(c);
  const double best = std::min(mb, mc);
  fmt::print("warm, median of {} ({} keys, {} hashing threads):\n", o.runs, keys, std::thread::hardware_concurrency());
  fmt::print("  build_fingerprint (sent to reply)       {:7.3f} s\n", ma);
  fmt::print("  openssl, xargs -P{} -n 64                {:7.3f} s\n", std::thread::hardware_concurrency(), mb);
  fmt::print("  openssl, one process per core (-n {})  {:7.3f} s\n", per_core, mc);
  fmt::print("  ratio to the faster pipeline            {:7.3f}x (target <= 1.10x)\n", ma / best);

  if (drop_caches()) {
    const double ca = ours();
    drop_caches();
    const double cb = time_shell(p64);
    drop_caches();
    const double cc = time_shell(pcore);
    fmt::print("cold (caches dropped before each):\n");
    fmt::print("  build_fingerprint {:7.3f} s, openssl -n 64 {:7.3f} s, per core {:7.3f} s, ratio {:.3f}x\n", ca, cb, cc,
               ca / std::min(cb, cc));
  } else {
    fmt::print("cold: /proc/sys/vm/drop_caches cannot be written here; not measured\n");
  }

  if (o.keep.empty()) fs::remove_all(root);
  return 0;
}
