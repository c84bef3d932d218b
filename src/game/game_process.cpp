#include "game/game_process.hpp"

#include "core/console.hpp"
#include "game/library_layout.hpp"
#include "platform/owned_folder.hpp"

namespace vella::game {

LaunchFacts gather_launch_facts(const GameProcessSpec& spec, std::optional<std::uint64_t> total_memory_bytes) {
  LaunchFacts facts;
  const HeapChoice heap = choose_heap(total_memory_bytes, spec.memory_mb);
  facts.total_memory_mb = heap.total_mb;
  facts.heap_mb = heap.heap_mb;
  // Anything at all there counts, as the agent's loader decides for itself; but nothing
  // that another local user could have put in place.
  if (auto pack = platform::OwnedFolder::open(spec.game_folder, false, platform::FolderLinks::followed)) {
    facts.agent_present = pack->target_info("authlib-injector.jar").has_value();
    facts.client_jar_present = pack->target_info("client.jar").has_value();
  }
  facts.jars = collect_jars(spec.game_folder / "libraries");
  return facts;
}

std::expected<platform::ChildProcess, std::string> start_game_process(const GameProcessSpec& spec,
                                                                      const MemoryProbe& memory) {
  core::console_line("game", "preparing pack {} ==========", spec.pack_id);
  core::console_line("game", "install root: {}", spec.game_folder.string());
  core::console_line("game", "java binary: {}", spec.java_path.string());
  core::console_line("launch", "main class: {}", spec.main_class);
  core::console_line("launch", "game version: {}", spec.game_version);

  // Folders inside the pack are made inside it or in a folder the player linked there.
  auto pack = platform::OwnedFolder::open(spec.game_folder, true, platform::FolderLinks::followed);
  // A pack folder another user could have put in place, or one others may write, never
  // becomes the game's folder.
  if (!pack && platform::is_refusal(pack.error())) return std::unexpected(pack.error());
  if (pack) (void)pack->make_dirs("natives");
  (void)platform::OwnedFolder::open(spec.assets_dir, true, platform::FolderLinks::followed);

  const LaunchFacts facts = gather_launch_facts(spec, memory ? memory() : std::nullopt);
  if (facts.heap_mb != spec.memory_mb)
    core::console_line("launch", "RAM {} MB reduced to {} MB (system has {} MB)", spec.memory_mb, facts.heap_mb,
                       facts.total_memory_mb);
  if (facts.agent_present)
    core::console_line("game", "skin agent: {}", (spec.game_folder / "authlib-injector.jar").string());

  platform::ProcessStart start;
  start.program = spec.java_path;
  start.args = build_game_arguments(spec, facts);
  start.environment = game_environment(platform::current_environment());
  start.working_dir = spec.game_folder;
  if (pack && pack->make_dirs("logs")) start.output_log = spec.game_folder / "logs" / "latest.log";

  core::console_line("game", "starting the JVM");
  auto child = platform::start_process(start);
  if (!child) return std::unexpected(child.error());
  core::console_line("game", "JVM started, pid {})", child->pid());
  return child;
}

}  // namespace vella::game
