#include "game/command_line.hpp"

#include "core/text.hpp"
#include "game/library_layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

namespace vella::game {
namespace fs = std::filesystem;
namespace {

// Class-path and module-path separator of this platform.
constexpr std::string_view kPathListSeparator = ":";

constexpr std::array<std::string_view, 20> kFixedOptions{
    "",  // -Xms
    "",  // -Xmx
    "-XX:+UnlockExperimentalVMOptions",
    "-XX:+UseG1GC",
    "-XX:G1NewSizePercent=30",
    "-XX:G1MaxNewSizePercent=40",
    "-XX:G1HeapRegionSize=8M",
    "-XX:G1ReservePercent=20",
    "-XX:G1HeapWastePercent=5",
    "-XX:G1MixedGCCountTarget=4",
    "-XX:G1MixedGCLiveThresholdPercent=90",
    "-XX:G1RSetUpdatingPauseTimePercent=5",
    "-XX:InitiatingHeapOccupancyPercent=15",
    "-XX:SurvivorRatio=32",
    "-XX:MaxTenuringThreshold=1",
    "-XX:MaxGCPauseMillis=200",
    "-XX:+ParallelRefProcEnabled",
    "-XX:+AlwaysPreTouch",
    "-XX:+DisableExplicitGC",
    "-XX:+PerfDisableSharedMem"};

constexpr std::array<std::string_view, 5> kJavaOptionVariables{"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS",
                                                               "JDK_JAVA_OPTIONS", "CLASSPATH", "JAVA_OPTS"};

// Decodes one code point at `i` and advances; an ill-formed byte stands for itself.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto at = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0 && cont(1)) {
    char32_t c = (static_cast<char32_t>(b0 & 0x1F) << 6) | at(1);
    i += 2;
    return c;
  }
  if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (at(1) << 6) | at(2);
    i += 3;
    return c;
  }
  if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    char32_t c = (static_cast<char32_t>(b0 & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
    i += 4;
    return c;
  }
  i += 1;
  return 0xFFFD;
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    if (core::is_white_space(c)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(start, i - start));
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

bool is_jvm_option(std::string_view t) {
  for (std::string_view p : {"-D", "-X", "--add-", "--enable-", "--patch-", "--module-"})
    if (t.starts_with(p)) return true;
  return false;
}

std::string join_paths(const std::vector<fs::path>& paths) {
  std::string out;
  for (const auto& p : paths) {
    if (!out.empty()) out += kPathListSeparator;
    out += p.string();
  }
  return out;
}

bool contains_element(const std::vector<std::string>& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

bool any_contains(const std::vector<std::string>& list, std::string_view key) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return s.find(key) != std::string::npos; });
}

}  // namespace

ExtraArgs split_extra_args(std::string_view text) {
  ExtraArgs out;
  bool game_state = false;
  std::vector<std::string> game;
  for (auto& t : split_white_space(text)) {
    if (is_jvm_option(t)) {
      out.jvm.push_back(std::move(t));
      game_state = false;
    } else if (t.starts_with('-')) {
      game.push_back(std::move(t));
      game_state = true;
    } else if (game_state) {
      game.push_back(std::move(t));
    } else {
      out.jvm.push_back(std::move(t));
    }
  }
  std::set<std::string> seen;
  bool skipping = false;
  for (auto& item : game) {
    if (item.starts_with("--")) {
      skipping = !seen.insert(item).second;
      if (skipping) continue;
      out.game.push_back(std::move(item));
    } else if (!skipping) {
      out.game.push_back(std::move(item));
    }
  }
  return out;
}

HeapChoice choose_heap(std::optional<std::uint64_t> total_memory_bytes, std::uint32_t memory_mb) {
  HeapChoice h;
  h.total_mb = total_memory_bytes ? (*total_memory_bytes >> 20) : 0;
  if (h.total_mb == 0) h.total_mb = kFallbackTotalMemoryMb;
  std::uint64_t cap = h.total_mb * 6 / 10;
  if (cap < 2049) cap = 2048;
  h.heap_mb = static_cast<std::uint32_t>(std::min<std::uint64_t>(memory_mb, cap));
  return h;
}

JoinTarget split_join_host(std::string_view join_host) {
  JoinTarget t;
  std::string_view rest;
  if (join_host.starts_with('[') && join_host.find(']') != std::string_view::npos) {
    const auto close = join_host.find(']');
    t.server = std::string(join_host.substr(1, close - 1));
    rest = join_host.substr(close + 1);
    if (!rest.starts_with(':')) return t;
    rest.remove_prefix(1);
    t.port = std::string(rest.substr(0, rest.find(':')));
    return t;
  }
  const auto colon = join_host.find(':');
  t.server = std::string(join_host.substr(0, colon));
  if (colon == std::string_view::npos) return t;
  rest = join_host.substr(colon + 1);
  t.port = std::string(rest.substr(0, rest.find(':')));
  return t;
}

bool is_forge_pack(std::string_view main_class) {
  return main_class.find("BootstrapLauncher") != std::string_view::npos;
}

std::expected<std::vector<std::string>, std::string> build_game_arguments(const GameProcessSpec& spec,
                                                                         const LaunchFacts& facts) {
  std::vector<std::string> args;
  args.push_back(fmt::format("-Xms{}M", facts.heap_mb));
  args.push_back(fmt::format("-Xmx{}M", facts.heap_mb));
  for (std::size_t i = 2; i < kFixedOptions.size(); ++i) {
    if (kFixedOptions[i] == "-XX:+AlwaysPreTouch" && facts.total_memory_mb <= 12288) continue;
    args.emplace_back(kFixedOptions[i]);
  }

  const fs::path& game = spec.game_folder;
  if (facts.agent_present)
    args.push_back(fmt::format("-javaagent:{}={}/api/yggdrasil", (game / "authlib-injector.jar").string(),
                               spec.api_base));
  args.push_back(fmt::format("-Djava.library.path={}", (game / "natives").string()));

  ExtraArgs extra;
  if (spec.extra_jvm_args) extra = split_extra_args(*spec.extra_jvm_args);
  args.insert(args.end(), extra.jvm.begin(), extra.jvm.end());

  const fs::path libraries = game / "libraries";
  const bool forge = is_forge_pack(spec.main_class);
  std::vector<fs::path> class_path;
  LibraryLayout layout;
  if (forge) {
    layout = scan_libraries(facts.jars);
    class_path = layout.class_path;
  } else {
    if (facts.client_jar_present) class_path.push_back(game / "client.jar");
    class_path.insert(class_path.end(), facts.jars.begin(), facts.jars.end());
  }
  // The game gets what was judged, no folder for Java to list by itself.
  if (class_path.empty()) {
    if (forge) return std::unexpected(fmt::format(kNoClassPathForge, libraries.string()));
    return std::unexpected(fmt::format(kNoClassPath, (game / "client.jar").string(), libraries.string()));
  }

  if (forge && !layout.module_path.empty()) {
    args.push_back("-p");
    args.push_back(join_paths(layout.module_path));
    if (!any_contains(extra.jvm, "-Djava.net.preferIPv6Addresses"))
      args.push_back("-Djava.net.preferIPv6Addresses=system");
    if (!any_contains(extra.jvm, "-DignoreList")) {
      std::vector<std::string> ignore{"client-extra", "client-slim", "client.jar"};
      if (layout.loader_version) {
        const std::string& v = *layout.loader_version;
        for (std::string_view f : {"neoforge-{}", "neoforge-{}-client.jar", "neoforge-{}-universal.jar",
                                   "neoforge-{}.jar", "forge-{}", "forge-{}-client.jar", "forge-{}-universal.jar"})
          ignore.push_back(fmt::format(fmt::runtime(f), v));
      }
      ignore.emplace_back("neoforge");
      ignore.emplace_back("forge");
      args.push_back(fmt::format("-DignoreList={}", fmt::join(ignore, ",")));
    }
    if (!any_contains(extra.jvm, "-DlibraryDirectory"))
      args.push_back(fmt::format("-DlibraryDirectory={}", libraries.string()));
    if (!any_contains(extra.jvm, "--add-modules")) {
      args.push_back("--add-modules");
      args.push_back("ALL-MODULE-PATH");
    }
    if (!any_contains(extra.jvm, "cpw.mods.securejarhandler")) {
      for (std::string_view a :
           {"--add-opens", "java.base/java.util.jar=cpw.mods.securejarhandler", "--add-opens",
            "java.base/java.lang.invoke=cpw.mods.securejarhandler", "--add-exports",
            "java.base/sun.security.util=cpw.mods.securejarhandler"})
        args.emplace_back(a);
    }
    if (!any_contains(extra.jvm, "jdk.naming.dns/com.sun.jndi.dns")) {
      args.push_back("--add-exports");
      args.push_back("jdk.naming.dns/com.sun.jndi.dns=java.naming");
    }
  }

  args.push_back("-cp");
  args.push_back(join_paths(class_path));

  args.push_back(spec.main_class);

  std::vector<std::string>& extra_game = extra.game;
  if (forge) {
    auto add = [&](std::string_view key, std::string_view value) {
      if (contains_element(extra_game, key)) return;
      extra_game.emplace_back(key);
      extra_game.emplace_back(value);
    };
    const bool neo = contains_element(extra_game, "--fml.neoForgeVersion");
    add("--launchTarget", "forgeclient");
    add("--fml.mcVersion", spec.game_version);
    if (layout.loader_version && !neo) add("--fml.forgeVersion", *layout.loader_version);
    if (layout.fml_version) add("--fml.fmlVersion", *layout.fml_version);
    if (layout.mcp_version) add("--fml.mcpVersion", *layout.mcp_version);
    if (!neo) add("--fml.forgeGroup", "net.minecraftforge");
    if (layout.mcp_version) add("--fml.neoFormVersion", *layout.mcp_version);
  }
  args.insert(args.end(), extra_game.begin(), extra_game.end());

  for (auto [key, value] : {std::pair<std::string_view, std::string>{"--username", spec.player_name},
                            {"--version", spec.game_version},
                            {"--gameDir", spec.game_folder.string()},
                            {"--assetsDir", spec.assets_dir.string()},
                            {"--assetIndex", spec.asset_index},
                            {"--uuid", spec.player_uuid},
                            {"--accessToken", spec.game_token}}) {
    args.emplace_back(key);
    args.push_back(std::move(value));
  }

  if (spec.join_host) {
    JoinTarget target = split_join_host(*spec.join_host);
    args.push_back("--server");
    args.push_back(std::move(target.server));
    if (target.port) {
      args.push_back("--port");
      args.push_back(std::move(*target.port));
    }
  }
  return args;
}

std::vector<std::string> game_environment(const std::vector<std::string>& launcher_env) {
  std::vector<std::string> out;
  for (const auto& e : launcher_env) {
    const std::string_view name = std::string_view(e).substr(0, e.find('='));
    if (std::find(kJavaOptionVariables.begin(), kJavaOptionVariables.end(), name) != kJavaOptionVariables.end())
      continue;
    out.push_back(e);
  }
  return out;
}

}  // namespace vella::game
