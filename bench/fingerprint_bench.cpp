// The pack fingerprint against the strongest fair baseline. Builds a pack-like tree
// (10,000 files, about 1 GB: many small configs and assets, some 1-50 MB jars) in a
// temporary folder and times, on the same warm tree in one run, samples interleaved
// (min / median / max):
//   - build_fingerprint through the dispatcher, from the command sent to the reply;
//   - one openssl dgst -sha256 process per core, the files dealt round-robin, largest
//     first, so every process gets an even share of the bytes (the lists are made
//     before the clock starts).
// With --cold (it drops the whole machine's page cache before every sample, so only
// where that disturbs no one) the same again from cold caches.
//
//   fingerprint_bench [--files 10000] [--mb 1024] [--runs 5] [--keep DIR] [--cold [N]]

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
  int cold_runs = 0;  // 0: warm only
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

struct Spread {
  double min, median, max;
};

Spread spread(std::vector<double> v) {
  std::ranges::sort(v);
  return {v.front(), v[v.size() / 2], v.back()};
}

// One list per core, files dealt round-robin from the largest down; returns the command
// that runs one openssl process per list at once.
std::string balanced_openssl(const fs::path& pack, const fs::path& lists_dir, unsigned cores) {
  std::vector<std::pair<std::uintmax_t, std::string>> files;
  for (const auto& e : fs::recursive_directory_iterator(pack))
    if (e.is_regular_file()) files.emplace_back(e.file_size(), e.path().string());
  std::ranges::sort(files, std::greater<>());
  fs::create_directories(lists_dir);
  std::vector<std::ofstream> lists;
  for (unsigned c = 0; c < cores; ++c) lists.emplace_back(lists_dir / fmt::format("list{}", c), std::ios::binary);
  for (std::size_t i = 0; i < files.size(); ++i) lists[i % cores] << files[i].second << '\0';
  std::string cmd = "(";
  for (unsigned c = 0; c < cores; ++c)
    cmd += fmt::format("xargs -0 openssl dgst -sha256 < '{}' > /dev/null & ", (lists_dir / fmt::format("list{}", c)).string());
  return cmd + "wait)";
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
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--cold")
      o.cold_runs = i + 1 < argc && std::atoi(argv[i + 1]) > 0 ? std::atoi(argv[i + 1]) : 3;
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
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::string openssl = balanced_openssl(pack, root / "lists", cores);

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

  auto race = [&](int runs, bool cold) {
    std::vector<double> a, b;
    for (int r = 0; r < runs; ++r) {
      // The order turns each round so a busy machine weighs on both alike.
      for (int k = 0; k < 2; ++k) {
        if (cold && !drop_caches()) {
          fmt::print("cold: /proc/sys/vm/drop_caches cannot be written here; not measured\n");
          return;
        }
        if ((r + k) % 2 == 0)
          a.push_back(ours());
        else
          b.push_back(time_shell(openssl));
      }
    }
    const Spread sa = spread(a), sb = spread(b);
    fmt::print("{}, {} samples each ({} keys, {} hashing threads, {} openssl processes):\n", cold ? "cold" : "warm", runs,
               keys, cores, cores);
    fmt::print("  build_fingerprint (sent to reply)          median {:7.3f} s, min {:.3f}, max {:.3f}\n", sa.median,
               sa.min, sa.max);
    fmt::print("  {} x openssl, round-robin largest first    median {:7.3f} s, min {:.3f}, max {:.3f}\n", cores,
               sb.median, sb.min, sb.max);
    fmt::print("  ratio (medians) {:.2f}\n", sa.median / sb.median);
  };
  // Warm: one untimed pass of each first.
  ours();
  time_shell(openssl);
  race(o.runs, false);
  if (o.cold_runs > 0) race(o.cold_runs, true);

  if (o.keep.empty()) fs::remove_all(root);
  return 0;
}
