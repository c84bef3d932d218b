#include "game/game_process.hpp"

#include "core/console.hpp"
#include "game/folder_roles.hpp"
#include "game/library_layout.hpp"
#include "platform/child_locale.hpp"
#include "platform/path_error.hpp"
#include "sync/pack_roles.hpp"

#include <fmt/format.h>

namespace vella::game {
namespace fs = std::filesystem;
namespace {

constexpr platform::FolderLinks kLinks = platform::FolderLinks::followed;
constexpr platform::FolderReader kGame = platform::FolderReader::game;

// The assets folder is always the install root's own; the pack lies under it, directly
// or in the older layout's "modes".
fs::path install_root_of(const GameProcessSpec& spec) { return spec.assets_dir.parent_path(); }
platform::RefusalPlace pack_place(const GameProcessSpec& spec) {
  return sync::pack_refusal_place(install_root_of(spec));
}

LaunchFacts memory_facts(const GameProcessSpec& spec, std::optional<std::uint64_t> total_memory_bytes) {
  LaunchFacts facts;
  const HeapChoice heap = choose_heap(total_memory_bytes, spec.memory_mb);
  facts.total_memory_mb = heap.total_mb;
  facts.heap_mb = heap.heap_mb;
  return facts;
}

}  // namespace

std::expected<LaunchFacts, std::string> gather_launch_facts(const platform::OwnedFolder& pack,
                                                            const GameProcessSpec& spec,
                                                            std::optional<std::uint64_t> total_memory_bytes) {
  LaunchFacts facts = memory_facts(spec, total_memory_bytes);
  // Anything at all there counts, as the agent's loader decides for itself; but what the
  // rule refuses (another user's file, a link into a folder others may write) ends the
  // start, never counts as missing.
  const auto present = [&](const char* name) -> std::expected<bool, std::string> {
    auto info = pack.target_info(name);
    if (!info && platform::is_refusal(info.error())) return std::unexpected(info.error());
    return info.has_value();
  };
  auto agent = present("authlib-injector.jar");
  if (!agent) return std::unexpected(agent.error());
  auto client_jar = present("client.jar");
  if (!client_jar) return std::unexpected(client_jar.error());
  facts.agent_present = *agent;
  facts.client_jar_present = *client_jar;
  auto jars = collect_jars(pack, "libraries");
  if (!jars) return std::unexpected(jars.error());
  facts.jars = std::move(*jars);
  return facts;
}

std::expected<LaunchFacts, std::string> gather_launch_facts(const GameProcessSpec& spec,
                                                            std::optional<std::uint64_t> total_memory_bytes) {
  auto pack = platform::OwnedFolder::open(spec.game_folder, false, kLinks, kGame, pack_place(spec));
  if (pack) return gather_launch_facts(*pack, spec, total_memory_bytes);
  if (platform::is_refusal(pack.error())) return std::unexpected(pack.error());
  // Nothing on disk yet: what the command line makes of an empty pack.
  return memory_facts(spec, total_memory_bytes);
}

std::expected<platform::ChildProcess, std::string> start_game_process(const GameProcessSpec& spec,
                                                                      const MemoryProbe& memory) {
  core::console_line("game", "preparing pack {} ==========", spec.pack_id);
  core::console_line("game", "install root: {}", install_root_of(spec).string());
  core::console_line("game", "pack folder: {}", spec.game_folder.string());
  core::console_line("game", "java binary: {}", spec.java_path.string());
  core::console_line("launch", "main class: {}", spec.main_class);
  core::console_line("launch", "game version: {}", spec.game_version);

  // The folders the walk judges are the ones Java is given: every path of the command
  // line starts from the same absolute root, never from the launcher's working folder.
  for (const fs::path* p : {&spec.java_path, &spec.game_folder, &spec.assets_dir})
    if (!p->is_absolute()) return std::unexpected(fmt::format("not an absolute path: {}", p->string()));

  // Folders inside the pack are made inside it or in a folder the player linked there.
  // A pack folder another user could have put in place, or one others may write, never
  // becomes the game's folder.
  auto pack = platform::OwnedFolder::open(spec.game_folder, true, kLinks, kGame, pack_place(spec));
  if (!pack) return std::unexpected(platform::naming_path(spec.game_folder, pack.error()));
  // Java loads native libraries from there by path: made, and judged whole (every
  // folder, file and link in it), wherever a link of the player's leads.
  if (auto made = pack->make_dirs("natives"); !made)
    return std::unexpected(platform::naming_path(pack->path_of("natives"), made.error()));
  if (auto natives = pack->judge_tree("natives"); !natives)
    return std::unexpected(platform::naming_path(pack->path_of("natives"), natives.error()));
  // The game reads its assets there, its objects and indexes below: a folder it may not
  // be given ends the start, one that cannot be made or is not there leaves the game
  // without them.
  if (auto assets = platform::OwnedFolder::open(spec.assets_dir, true, kLinks, kGame,
                                                assets_refusal_place(install_root_of(spec)));
      !assets) {
    if (platform::is_refusal(assets.error())) return std::unexpected(assets.error());
  } else {
    for (const char* below : {"objects", "indexes"})
      if (auto judged = assets->open_folder(below); !judged && platform::is_refusal(judged.error()))
        return std::unexpected(judged.error());
  }

  auto facts = gather_launch_facts(*pack, spec, memory ? memory() : std::nullopt);
  if (!facts) return std::unexpected(facts.error());
  if (facts->heap_mb != spec.memory_mb)
    core::console_line("launch", "RAM {} MB reduced to {} MB (system has {} MB)", spec.memory_mb, facts->heap_mb,
                       facts->total_memory_mb);
  if (facts->agent_present)
    core::console_line("game", "skin agent: {}", (spec.game_folder / "authlib-injector.jar").string());

  auto args = build_game_arguments(spec, *facts);
  if (!args) return std::unexpected(args.error());
  platform::ProcessStart start;
  start.program = spec.java_path;
  start.args = std::move(*args);
  // Java reads every path, its own runtime's too, in the encoding of its locale: in a UTF-8
  // one whatever the launcher was started in, so a folder named in Cyrillic works.
  start.environment = platform::with_utf8_locale(game_environment(platform::current_environment()));
  // What the game makes (worlds, screenshots, logs, options.txt) is written by the player
  // alone, so the next Play's folder check passes it however the player's umask lets their
  // group write.
  start.umask_add = 022;
  auto folder = pack->open_folder("");
  if (!folder) return std::unexpected(platform::naming_path(spec.game_folder, folder.error()));
  start.working_folder = std::move(*folder);
  // A log that cannot be had leaves the game's output where the launcher's goes; a
  // "logs" folder the game may not be given ends the start.
  if (auto log = pack->open_output(fs::path("logs") / "latest.log")) {
    start.output = std::move(*log);
  } else if (platform::is_refusal(log.error())) {
    return std::unexpected(log.error());
  } else {
    core::console_line("game", "output not kept: {}", platform::naming_path(pack->path_of("logs/latest.log"), log.error()));
  }

  core::console_line("game", "starting the JVM");
  auto child = platform::start_process(start);
  if (!child) return std::unexpected(child.error());
  core::console_line("game", "JVM started, pid {}", child->pid());
  return child;
}

}  // namespace vella::game
