#pragma once
// The launch behind game_start: one claimed launch, the locked core, the pack's
// manifest and catalogue record, Java, assets, the game process and its exit watch.

#include "core/app_core.hpp"
#include "game/command_line.hpp"
#include "game/java/java_runtime.hpp"
#include "platform/process.hpp"
#include "platform/window.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <string>

namespace vella::game {

struct LaunchRequest {
  // As sent; the launch makes it absolute from the launcher's working folder.
  std::string install_root;
  std::string pack_folder;
  std::string pack_id;
  std::string nickname;
  std::optional<std::string> profile_uuid;
  std::optional<std::uint32_t> memory_mb;
  std::optional<nlohmann::json> player_id;
  std::optional<std::string> custom_jvm_args;
  std::optional<std::string> server_address;
  std::optional<std::string> final_server_address;
  std::optional<std::string> final_join_host;
  std::optional<std::string> player_token;
  std::optional<std::string> mode_name;
};

// The steps other subsystems provide. Each gets a stop token that is requested when
// the page cancels while the step runs; the launch does not wait for the Java and
// asset steps to notice it.
struct LaunchServices {
  // The pack's build manifest (the whole JSON value), on the locked core; `token` is
  // the player's token as given, or empty.
  std::function<std::expected<nlohmann::json, std::string>(core::AppCore& core, const std::string& pack_id,
                                                           const std::string& token, std::stop_token stop)>
      fetch_manifest;
  // A ready Java runtime for the game version under `runtime_base`; the Java
  // executable. Progress goes to the page as "game:stage" through `app`.
  // A failed request (JavaError::network) reads as a matter of the connection; any other
  // failure goes on as itself.
  std::function<std::expected<std::filesystem::path, JavaError>(
      platform::AppHandle& app, const std::string& game_version, const std::filesystem::path& runtime_base,
      std::stop_token stop)>
      ensure_java;
  // The game's assets under `assets_dir`; the asset index id. Progress as above. An
  // error assets_error_ends_start tells (a refusal, "{path}: {system error}" about the
  // assets folder) ends the launch as itself; any other is logged and the game starts.
  std::function<std::expected<std::string, std::string>(platform::AppHandle& app,
                                                        const std::filesystem::path& assets_dir,
                                                        const std::string& game_version, std::stop_token stop)>
      download_assets;
  // The process start; tests replace the machine's memory through it.
  std::function<std::expected<platform::ChildProcess, std::string>(const GameProcessSpec& spec)> start_process;
};

// What the page is told of a failed Java step: «Не удалось установить Java: {text}.
// Проверьте интернет и попробуйте ещё раз» where a request failed, else the text itself.
std::string java_step_text(const JavaError& failed);

// The services game_start runs with in this build.
LaunchServices launch_services();

inline constexpr std::string_view kGameAlreadyRunning = "Игра уже запущена";
inline constexpr std::uint32_t kDefaultMemoryMb = 4096;
inline constexpr std::string_view kDefaultGameVersion = "1.20.1";
inline constexpr std::string_view kDefaultMainClass = "net.minecraft.client.main.Main";

// The extra JVM arguments from the catalogue's `jvm_extra` and the request's own; a request
// that repeats `jvm_extra` exactly adds nothing.
std::optional<std::string> merge_jvm_extra(const std::string& pack_jvm_extra,
                                           const std::optional<std::string>& custom);

// Runs one launch. The reply is {"status":"ok","pid":N}; the error is the page's text.
// The exit watch, started on a thread of its own, reports nothing before `answered`
// is ready, so the reply reaches the page before the game's exit or crash.
std::expected<nlohmann::json, std::string> run_game_launch(platform::AppHandle& app, const core::CoreHandle& core,
                                                           const LaunchRequest& request,
                                                           const LaunchServices& services,
                                                           std::shared_future<void> answered = {});

}  // namespace vella::game
