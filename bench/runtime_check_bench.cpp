// A start's check of the Java runtime, before and after the whole runtime is judged: the
// way to bin/java alone (open the runtime folder as Java reads it, the metadata of what
// bin/java leads to), against the same plus judge_tree over every folder, file and link
// in it. The runtime is a real one: jlink of the machine's JDK, made in the benchmark's
// own temporary folder, once where other users can reach it (0755 all the way) and once
// under a 0700 folder (out of their reach: nothing below is walked). Samples of the four
// interleave, the order turning each round.
//
//   build/bench/runtime_check_bench [--rounds 200] [--modules ALL-MODULE-PATH]

#include "platform/owned_folder.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace platform = vella::platform;
using Clock = std::chrono::steady_clock;

namespace {

// The JDK that `jlink` on the PATH belongs to.
fs::path jdk_home() {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / "jlink";
    std::error_code ec;
    if (fs::exists(candidate, ec)) return fs::canonical(candidate, ec).parent_path().parent_path();
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return {};
}

std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (const char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// main's find_java_binary, its first look: the runtime opened as Java reads it (links
// kept inside) and bin/java a runnable regular file.
bool way_to_java(const fs::path& runtime) {
  auto folder = platform::OwnedFolder::open(runtime, false, platform::FolderLinks::stay_inside,
                                            platform::FolderReader::game);
  if (!folder) return false;
  auto info = folder->target_info(fs::path("bin") / "java");
  return info && info->kind == platform::FileKind::regular && (info->mode & 0111) != 0;
}

// The same, then the whole runtime judged.
bool whole_runtime(const fs::path& runtime) {
  auto folder = platform::OwnedFolder::open(runtime, false, platform::FolderLinks::stay_inside,
                                            platform::FolderReader::game);
  if (!folder) return false;
  auto info = folder->target_info(fs::path("bin") / "java");
  if (!info || info->kind != platform::FileKind::regular || (info->mode & 0111) == 0) return false;
  auto judged = folder->judge_tree("");
  if (!judged) fmt::print(stderr, "judge_tree: {}\n", judged.error());
  return judged.has_value();
}

struct Stats {
  double min = 0, median = 0, max = 0;
};

Stats stats(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? Stats{} : Stats{v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 200;
  std::string modules = "ALL-MODULE-PATH";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (k == "--modules") modules = argv[i + 1];
  }
  const fs::path jdk = jdk_home();
  if (jdk.empty()) {
    fmt::print(stderr, "no jlink on the PATH (a JDK is needed)\n");
    return 1;
  }
  vella::test::TempDir tmp;
  const fs::path within = tmp.path() / "games" / "runtime" / "jre-17";
  const fs::path out_of_reach = tmp.path() / "private" / "runtime" / "jre-17";
  fs::create_directories(within.parent_path());
  fs::create_directories(out_of_reach.parent_path());
  ::chmod(tmp.path().c_str(), 0755);
  ::chmod((tmp.path() / "private").c_str(), 0700);
  const std::string make = fmt::format("{} --add-modules {} --output {} 2>/dev/null && cp -a {} {}",
                                       quoted(jdk / "bin" / "jlink"), modules, quoted(within), quoted(within),
                                       quoted(out_of_reach));
  if (std::system(make.c_str()) != 0) {
    fmt::print(stderr, "jlink failed: {}\n", make);
    return 1;
  }
  std::size_t entries = 0, links = 0, folders = 0;
  for (const auto& e : fs::recursive_directory_iterator(within)) {
    ++entries;
    if (e.is_symlink()) ++links;
    else if (e.is_directory()) ++folders;
  }
  fmt::print("runtime: jlink --add-modules {} of {}: {} entries ({} folders, {} links)\n", modules, jdk.string(),
             entries, folders, links);

  struct Contender {
    const char* name;
    bool (*check)(const fs::path&);
    fs::path runtime;
    std::vector<double> ms;
  };
  std::array<Contender, 4> all{{{"before, within reach", way_to_java, within, {}},
                                {"after, within reach", whole_runtime, within, {}},
                                {"before, out of reach", way_to_java, out_of_reach, {}},
                                {"after, out of reach", whole_runtime, out_of_reach, {}}}};
  for (auto& c : all)
    if (!c.check(c.runtime)) {
      fmt::print(stderr, "{}: the check failed on a sound runtime\n", c.name);
      return 1;
    }
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      auto& c = all[(i + static_cast<std::size_t>(round)) % all.size()];
      const auto t0 = Clock::now();
      const bool ok = c.check(c.runtime);
      c.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!ok) return 1;
    }
  }
  fmt::print("{} rounds, ms (min / median / max):\n", rounds);
  for (const auto& c : all) {
    const Stats s = stats(c.ms);
    fmt::print("  {:<22} {:7.3f} / {:7.3f} / {:7.3f}\n", c.name, s.min, s.median, s.max);
  }
  for (std::size_t i = 0; i < all.size(); i += 2) {
    const double before = stats(all[i].ms).median, after = stats(all[i + 1].ms).median;
    fmt::print("  {}: +{:.3f} ms for the whole runtime, after / before {:.2f}\n",
               all[i].name + std::string_view(all[i].name).find(", ") + 2, after - before,
               before > 0 ? after / before : 0.0);
  }
  return 0;
}
