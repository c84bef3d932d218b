// The services game_start runs with: the build manifest, the Java runtime and the
// game's assets from their own subsystems, and the real process start.

#include "game/assets/game_assets.hpp"
#include "game/game_process.hpp"
#include "game/java/java_runtime.hpp"
#include "game/launch.hpp"
#include "sync/build_manifest.hpp"

namespace vella::game {

LaunchServices launch_services() {
  LaunchServices s;
  // The manifest request has no cancel of its own; the launch's cancel race answers at
  // once and the request ends under its own time limit.
  s.fetch_manifest = [](core::AppCore& core, const std::string& pack_id, const std::string& token,
                        std::stop_token) -> std::expected<nlohmann::json, std::string> {
    auto manifest = sync::fetch_build_manifest(core, pack_id, token);
    if (!manifest) return std::unexpected(manifest.error());
    return nlohmann::json(nullptr);  // only its arrival matters to the launch
  };
  s.ensure_java = [](platform::AppHandle& app, const std::string& game_version,
                     const std::filesystem::path& runtime_base, std::stop_token stop) {
    return ensure_java_runtime(app, game_version, runtime_base, stop);
  };
  s.download_assets = [](platform::AppHandle& app, const std::filesystem::path& assets_dir,
                         const std::string& game_version, std::stop_token stop) {
    return download_game_assets(app, assets_dir, game_version, stop);
  };
  s.start_process = [](const GameProcessSpec& spec) { return start_game_process(spec); };
  return s;
}

}  // namespace vella::game
