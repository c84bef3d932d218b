// The services game_start runs with. Java, the assets and the build manifest are
// provided by their own subsystems; until those are joined here, each answers that
// it is not available, and a launch ends at its manifest check with that text.

#include "game/game_process.hpp"
#include "game/launch.hpp"

namespace vella::game {

LaunchServices launch_services() {
  LaunchServices s;
  s.fetch_manifest = [](core::AppCore&, const std::string&, const std::string&,
                        std::stop_token) -> std::expected<nlohmann::json, std::string> {
    return std::unexpected(std::string("проверка сборки пока недоступна"));
  };
  s.ensure_java = [](platform::AppHandle&, const std::string&, const std::filesystem::path&,
                     std::stop_token) -> std::expected<std::filesystem::path, std::string> {
    return std::unexpected(std::string("установка Java пока недоступна"));
  };
  s.download_assets = [](platform::AppHandle&, const std::filesystem::path&, const std::string&,
                         std::stop_token) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("загрузка ресурсов игры пока недоступна"));
  };
  s.start_process = [](const GameProcessSpec& spec) { return start_game_process(spec); };
  return s;
}

}  // namespace vella::game
