#include "game/library_layout.hpp"

#include "core/text.hpp"
#include "platform/owned_folder.hpp"
#include "sync/pack_roles.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>


namespace vella::game {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxDepth = 64;

constexpr std::array<std::string_view, 8> kSlotPrefixes{
    "bootstraplauncher-", "securejarhandler-", "JarJarFileSystems-", "asm-commons-",
    "asm-util-",          "asm-analysis-",     "asm-tree-",          "asm-"};

using DirId = std::pair<std::uint64_t, std::uint64_t>;

// Every entry is taken from the folder's descriptor and judged there, as the pack's own
// file check takes it: a jar, a folder or what a link leads to that the rule refuses
// ends the walk with its refusal; one that cannot be opened gives nothing.
std::expected<void, std::string> walk(const platform::HeldFolder& dir, const fs::path& folder, int depth,
                                      std::set<DirId>& seen, std::vector<fs::path>& out) {
  auto entries = dir.entries();
  if (!entries) {
    if (platform::is_refusal(entries.error())) return std::unexpected(entries.error());
    return {};
  }
  for (const auto& e : *entries) {
    const fs::path p = folder / e.name;
    const bool jar = p.extension() == ".jar";
    if (e.kind == platform::FileKind::regular && !jar) continue;
    if (e.kind != platform::FileKind::regular && e.kind != platform::FileKind::directory &&
        e.kind != platform::FileKind::symlink)
      continue;
    // Java reads each jar by path: it is opened here to be judged as a file of the game.
    auto opened = dir.open(e.name);
    if (!opened) {
      if (platform::is_refusal(opened.error())) return std::unexpected(opened.error());
      continue;
    }
    if (opened->folder) {
      if (depth < kMaxDepth && seen.insert({opened->info.device, opened->info.inode}).second) {
        if (auto deeper = walk(*opened->folder, p, depth + 1, seen, out); !deeper) return deeper;
      }
    } else if (opened->file && jar) {
      out.push_back(p);
    }
  }
  return {};
}

std::string slashed(const fs::path& p) {
  std::string s = core::to_valid_utf8(p.string());
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string file_name_of(const fs::path& p) { return p.filename().string(); }

// What remains after every leading `prefix` and every trailing `suffix` is cut.
std::string middle(std::string_view name, std::string_view prefix, std::string_view suffix) {
  while (!prefix.empty() && name.starts_with(prefix)) name.remove_prefix(prefix.size());
  while (!suffix.empty() && name.ends_with(suffix)) name.remove_suffix(suffix.size());
  return std::string(name);
}

std::uint64_t run_number(std::string_view digits) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc{} || p != digits.data() + digits.size()) return 0;
  return v;
}

// <0, 0, >0 like a three-way compare.
int compare_runs(const VersionRun& a, const VersionRun& b) {
  if (a.digits && b.digits) {
    const auto x = run_number(a.text);
    const auto y = run_number(b.text);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  const std::size_t n = std::min(a.text.size(), b.text.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a.text[i]);
    const auto y = static_cast<unsigned char>(b.text[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.text.size() == b.text.size()) return 0;
  return a.text.size() < b.text.size() ? -1 : 1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::expected<std::vector<fs::path>, std::string> collect_jars(const platform::OwnedFolder& owner,
                                                                const fs::path& rel) {
  std::vector<fs::path> out;
  auto top = owner.hold(rel);
  if (!top) {
    if (platform::is_refusal(top.error())) return std::unexpected(top.error());
    return out;
  }
  std::set<DirId> seen{{top->info().device, top->info().inode}};
  const fs::path base = rel.empty() ? owner.root() : owner.path_of(rel);
  if (auto done = walk(*top, base, 0, seen, out); !done) return std::unexpected(done.error());
  return out;
}

std::vector<fs::path> collect_jars(const fs::path& folder) {
  // A pack's "libraries": every jar in it is the pack's.
  platform::RefusalPlace place{folder.parent_path().parent_path(), [](std::string_view rel) {
                                 return sync::pack_file_role("libraries/" + std::string(rel));
                               }};
  auto owner = platform::OwnedFolder::open(folder, false, platform::FolderLinks::followed,
                                           platform::FolderReader::game, std::move(place));
  if (!owner) return {};
  return collect_jars(*owner, "").value_or(std::vector<fs::path>{});
}

std::vector<VersionRun> split_version_runs(std::string_view text) {
  std::vector<VersionRun> runs;
  for (char c : text) {
    const bool d = is_digit(c);
    if (runs.empty() || runs.back().digits != d) runs.push_back({d, {}});
    runs.back().text.push_back(c);
  }
  return runs;
}

bool is_newer_version(const fs::path& a, const fs::path& b) {
  const auto ra = split_version_runs(slashed(a));
  const auto rb = split_version_runs(slashed(b));
  const std::size_t n = std::min(ra.size(), rb.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int c = compare_runs(ra[i], rb[i]);
    if (c != 0) return c > 0;
  }
  return ra.size() > rb.size();
}

bool keep_on_classpath(const std::vector<fs::path>& module_path, const fs::path& jar) {
  const std::string name = core::to_lower(file_name_of(jar));
  const std::string p = core::to_lower(slashed(jar));
  for (std::string_view prefix : {"asm-", "client", "neoforge-", "forge-"})
    if (name.starts_with(prefix)) return false;
  for (std::string_view part : {"autorenamingtool", "/installertools/", "/binarypatcher/", "/jarsplitter/"})
    if (p.find(part) != std::string::npos) return false;
  for (const auto& m : module_path)
    if (m == jar) return false;
  for (std::string_view part : {"guava/20.0", "gson/2.8.9", "commons-lang3/3.8.1", "commons-collections4/4.2",
                                "commons-text/1.3"})
    if (p.find(part) != std::string::npos) return false;
  return true;
}

LibraryLayout scan_libraries(const std::vector<fs::path>& jars) {
  LibraryLayout layout;
  std::array<std::optional<fs::path>, kSlotPrefixes.size()> slots;
  std::vector<fs::path> class_list;

  for (const auto& jar : jars) {
    const std::string name = file_name_of(jar);
    const std::string p = slashed(jar);
    if (p.find("/installertools/") != std::string::npos) continue;
    if (core::to_lower(p).find("autorenamingtool") != std::string::npos) continue;

    bool slotted = false;
    for (std::size_t i = 0; i < kSlotPrefixes.size() && !slotted; ++i) {
      if (!name.starts_with(kSlotPrefixes[i])) continue;
      slotted = true;
      if (!slots[i] || is_newer_version(jar, *slots[i])) slots[i] = jar;
    }
    if (slotted) continue;

    if (name.starts_with("client")) {
      if (name.ends_with("-srg.jar")) {
        const std::string rest = middle(name, "", "-srg.jar");
        const auto dash = rest.rfind('-');
        layout.mcp_version = dash == std::string::npos ? rest : rest.substr(dash + 1);
      }
    } else if (name.starts_with("neoforge-")) {
      if (name.ends_with("-client.jar"))
        layout.loader_version = middle(name, "neoforge-", "-client.jar");
      else if (name.ends_with("-universal.jar")) {
        if (!layout.loader_version) layout.loader_version = middle(name, "neoforge-", "-universal.jar");
      } else if (name.ends_with(".jar")) {
        if (!layout.loader_version) layout.loader_version = middle(name, "neoforge-", ".jar");
      }
    } else if (name.starts_with("forge-")) {
      if (name.ends_with("-client.jar"))
        layout.loader_version = middle(name, "forge-", "-client.jar");
      else if (name.ends_with("-universal.jar") && !layout.loader_version)
        layout.loader_version = middle(name, "forge-", "-universal.jar");
    } else if (name.starts_with("loader-") && name.ends_with(".jar")) {
      layout.fml_version = middle(name, "loader-", ".jar");
      class_list.push_back(jar);
    } else if (name.starts_with("fmlloader-") && name.ends_with(".jar")) {
      layout.fml_version = middle(name, "fmlloader-", ".jar");
      class_list.push_back(jar);
    } else {
      class_list.push_back(jar);
    }
  }

  for (auto& s : slots)
    if (s) layout.module_path.push_back(*s);

  // One jar per file name, the newest path winning; names keep their first place.
  std::unordered_map<std::string, std::size_t> by_name;
  for (const auto& jar : class_list) {
    if (!keep_on_classpath(layout.module_path, jar)) continue;
    const std::string name = file_name_of(jar);
    auto [it, fresh] = by_name.emplace(name, layout.class_path.size());
    if (fresh)
      layout.class_path.push_back(jar);
    else if (is_newer_version(jar, layout.class_path[it->second]))
      layout.class_path[it->second] = jar;
  }
  return layout;
}

}  // namespace vella::game
