#pragma once
// The game's Java command line: heap, fixed options, agent, natives, the pack's own
// options, the Forge/NeoForge module options, class path, main class, game arguments.
// Pure: what the process start finds on disk comes in as `LaunchFacts`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vella::game {

// What the launch hands to the process start.
struct GameProcessSpec {
  std::filesystem::path java_path;
  std::filesystem::path game_folder;
  std::string pack_id;
  std::string game_version;
  std::string main_class;
  std::string player_name;
  std::string player_uuid;
  std::string game_token;
  std::string api_base;
  std::filesystem::path assets_dir;
  std::string asset_index;
  std::optional<std::string> join_host;
  std::optional<std::string> extra_jvm_args;
  std::uint32_t memory_mb = 4096;
};

struct ExtraArgs {
  std::vector<std::string> jvm;
  std::vector<std::string> game;
};

// Splits at Unicode white space and sorts the tokens into JVM options and game
// arguments; a repeated "--name" game option is dropped with the values after it.
ExtraArgs split_extra_args(std::string_view text);

inline constexpr std::uint64_t kFallbackTotalMemoryMb = 16384;

struct HeapChoice {
  std::uint64_t total_mb = 0;
  std::uint32_t heap_mb = 0;
};

// Total memory in MB (16384 when unknown or 0); heap = min(request, max(60 % of it, 2048)).
HeapChoice choose_heap(std::optional<std::uint64_t> total_memory_bytes, std::uint32_t memory_mb);

// The server and port arguments' values of a join host: "host", "host:port" (further
// ":" parts ignored) or "[v6-address]:port".
struct JoinTarget {
  std::string server;
  std::optional<std::string> port;
};
JoinTarget split_join_host(std::string_view join_host);

struct LaunchFacts {
  std::uint64_t total_memory_mb = kFallbackTotalMemoryMb;
  std::uint32_t heap_mb = 0;
  // Something exists at game_folder/authlib-injector.jar.
  bool agent_present = false;
  // game_folder/client.jar exists.
  bool client_jar_present = false;
  // collect_jars of game_folder/libraries, through the pack folder.
  std::vector<std::filesystem::path> jars;
};

// A Forge or NeoForge pack: its main class is the boot launcher.
bool is_forge_pack(std::string_view main_class);

// The error of a start with nothing for the class path: a plain pack's client jar and
// libraries folder, a Forge pack's libraries folder.
inline constexpr const char* kNoClassPath =
    "Пустой class path: нет ни {}, ни одного .jar в {}; проверьте файлы сборки";
inline constexpr const char* kNoClassPathForge = "Пустой class path: нет ни одного .jar в {}; проверьте файлы сборки";

// Every argument after the program, in order; a start with nothing to put on the class
// path fails, naming where it looked.
std::expected<std::vector<std::string>, std::string> build_game_arguments(const GameProcessSpec& spec,
                                                                         const LaunchFacts& facts);

// The launcher's environment without the variables that would inject Java options.
std::vector<std::string> game_environment(const std::vector<std::string>& launcher_env);

}  // namespace vella::game
