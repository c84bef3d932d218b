#include "game/launch.hpp"

#include "core/console.hpp"
#include "core/data_folder.hpp"
#include "core/flags.hpp"
#include "core/text.hpp"
#include "game/assets/game_assets.hpp"
#include "game/cancel_race.hpp"
#include "game/exit_watch.hpp"
#include "game/game_process.hpp"
#include "game/java/java_runtime.hpp"
#include "game/java_folder.hpp"
#include "net/rest_client.hpp"
#include "platform/launcher_visibility.hpp"
#include "platform/owned_folder.hpp"
#include "platform/random_uuid.hpp"
#include "sync/pack_dir.hpp"

#include <fmt/format.h>

#include <thread>
#include <variant>
#include <utility>

namespace vella::game {
namespace fs = std::filesystem;
namespace {

// Clears launch_in_progress when a claimed launch ends before its game exists.
class LaunchFlagGuard {
 public:
  LaunchFlagGuard() = default;
  LaunchFlagGuard(const LaunchFlagGuard&) = delete;
  LaunchFlagGuard& operator=(const LaunchFlagGuard&) = delete;
  ~LaunchFlagGuard() {
    if (armed_) core::launch_in_progress.store(false);
  }
  void arm() { armed_ = true; }
  void disarm() { armed_ = false; }

 private:
  bool armed_ = false;
};

// The locked core as the launch's steps share it.
struct HeldCore {
  HeldCore(core::CoreHandle h, core::CoreGuard g) : handle(std::move(h)), guard(std::move(g)) {}
  core::AppCore& operator*() const { return *guard; }
  core::AppCore* operator->() const { return guard.operator->(); }
  // Outlives the guard: the last holder unlocks before it lets go of the lock.
  core::CoreHandle handle;
  core::CoreGuard guard;
};

void stage(platform::AppHandle& app, std::string_view text) { app.emit("game:stage", std::string(text)); }

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

std::string java_step_text(const JavaError& failed) {
  // Only a failed request is a matter of the connection. Anything else (a refused folder,
  // one the player cannot write, a runtime that cannot be checked) goes on as itself,
  // naming what failed, for the page's toast.
  if (!failed.network || platform::is_refusal(failed.text)) return failed.text;
  return fmt::format("Не удалось установить Java: {}. Проверьте интернет и попробуйте ещё раз", failed.text);
}

std::optional<std::string> merge_jvm_extra(const std::string& pack_jvm_extra,
                                           const std::optional<std::string>& custom) {
  if (core::is_ws_only(pack_jvm_extra)) return custom;
  // The page sends the mode's own options back; a second -javaagent would load the agent twice.
  if (custom && !core::is_ws_only(*custom) && core::trim_ws(*custom) != core::trim_ws(pack_jvm_extra))
    return core::trim_ws(pack_jvm_extra) + " " + core::trim_ws(*custom);
  return pack_jvm_extra;
}

std::expected<nlohmann::json, std::string> run_game_launch(platform::AppHandle& app, const core::CoreHandle& handle,
                                                           const LaunchRequest& req, const LaunchServices& services,
                                                           std::shared_future<void> answered) {
  // 1. One launch at a time; a refusal leaves the other launch's flag alone.
  if (core::launch_in_progress.exchange(true)) return fail(std::string(kGameAlreadyRunning));
  LaunchFlagGuard flag;
  flag.arm();

  // The install root becomes one absolute path here, once: the walks judge it and Java is
  // handed it, never a path the launcher's working folder would complete. A folder Java
  // cannot run from ends the start before any request is made or anything is fetched.
  auto install_root = core::absolute_folder(req.install_root);
  if (!install_root) return fail(install_root.error());
  if (auto refused = java_folder_refusal(*install_root)) return fail(std::move(*refused));

  // 2. The core, held until the answer. A waiter that gives up leaves its place in the
  // queue to a thread that releases the lock as soon as it gets it.
  core::CoreHandle shared = handle;
  auto locked = race_with_cancel<core::CoreGuard>(
      [shared](std::stop_token) -> StepResult<core::CoreGuard> { return shared->lock(); });
  if (!locked) return fail(locked.error());
  // Steps on the core share the guard: one that is cancelled keeps the core locked
  // until it has let go of it, while the launch answers at once.
  auto guard = std::make_shared<HeldCore>(shared, std::move(*locked));
  core::AppCore& app_core = **guard;

  // 3. The API address check.
  auto rechecked = race_with_cancel<std::monostate>([guard](std::stop_token stop) -> StepResult<std::monostate> {
    net::recheck_api_base(**guard, false, {}, [stop] { return stop.stop_requested(); });
    return std::monostate{};
  });
  if (!rechecked) return fail(rechecked.error());

  // 4. The API client carries the player's token from now on.
  if (req.player_token) {
    std::string trimmed = core::trim_ws(*req.player_token);
    if (!trimmed.empty()) app_core.rest.account_token = std::move(trimmed);
  }
  // 5, 6. The API base the game is given, and the pack's folder under the install root.
  const std::string api_base = app_core.rest.base;
  auto found_pack = sync::resolve_pack_dir(*install_root, req.pack_folder);
  if (!found_pack) return fail(found_pack.error());
  const fs::path pack_dir = std::move(*found_pack);

  // 7. The pack's build manifest must be available; its content is not used here.
  const std::string manifest_token = req.player_token.value_or("");
  auto manifest = race_with_cancel<nlohmann::json>(
      [guard, fetch = services.fetch_manifest, pack_id = req.pack_id, manifest_token](std::stop_token stop) {
        return fetch(**guard, pack_id, manifest_token, stop);
      });
  if (!manifest) {
    if (is_cancelled(manifest.error())) return fail(manifest.error());
    std::string text = fmt::format("Не удалось проверить файлы сборки: {}", manifest.error());
    stage(app, text);
    return fail(std::move(text));
  }

  // 8, 9. Defaults, then the pack's catalogue record when there is one.
  std::string game_version(kDefaultGameVersion);
  std::string main_class(kDefaultMainClass);
  std::optional<std::string> extra_jvm = req.custom_jvm_args;
  auto packs = race_with_cancel<catalog::PacksReply>([guard, token = req.player_token](std::stop_token stop) {
    return net::fetch_packs((*guard)->rest, token, [stop] { return stop.stop_requested(); });
  });
  if (!packs && is_cancelled(packs.error())) return fail(packs.error());
  if (packs) {
    for (const auto& p : packs->packs) {
      if (p.id != req.pack_id) continue;
      if (!core::is_ws_only(p.mc_version)) game_version = p.mc_version;
      if (!core::is_ws_only(p.entry_class)) main_class = p.entry_class;
      extra_jvm = merge_jvm_extra(p.jvm_extra, req.custom_jvm_args);
      break;
    }
  }

  // 10, 11. Java, shared by every pack of this install root.
  const fs::path assets_dir = *install_root / "assets";
  platform::AppHandle* app_ptr = &app;
  // The step's own failure comes whole, telling a failed request from anything else; the
  // race's error is a cancel.
  using JavaStep = std::expected<fs::path, JavaError>;
  auto raced = race_with_cancel<JavaStep>(
      [app_ptr, ensure = services.ensure_java, game_version, assets_dir](std::stop_token stop) -> StepResult<JavaStep> {
        return ensure(*app_ptr, game_version, assets_dir, stop);
      });
  if (!raced) return fail(raced.error());
  const JavaStep& java = *raced;
  if (!java) {
    const JavaError& failed = java.error();
    if (is_cancelled(failed.text)) return fail(failed.text);
    core::console_error_line("java", "Auto-install failed: {}", failed.text);
    return fail(java_step_text(failed));
  }

  // 12. Assets; a failed pass does not stop the game, a refused folder or file, or a
  // system error about one (a full disk, a file where a folder goes), does.
  std::string asset_index = game_version;
  auto assets = race_with_cancel<std::string>(
      [app_ptr, download = services.download_assets, game_version, assets_dir](std::stop_token stop) {
        return download(*app_ptr, assets_dir, game_version, stop);
      });
  if (assets) {
    asset_index = std::move(*assets);
  } else {
    if (is_cancelled(assets.error())) return fail(assets.error());
    core::console_err(fmt::format("[assets] {}", assets.error()));
    if (assets_error_ends_start(assets.error())) return fail(assets.error());
  }

  // 13, 14. The last chance to cancel.
  if (core::cancel_requested.load()) return fail(std::string(kLaunchCancelled));
  stage(app, "Запуск клиента игры...");

  // 15. The game process.
  GameProcessSpec spec;
  spec.java_path = *java;
  spec.game_folder = pack_dir;
  spec.pack_id = req.pack_id;
  spec.game_version = game_version;
  spec.main_class = main_class;
  spec.player_name = req.nickname;
  spec.player_uuid = req.profile_uuid ? *req.profile_uuid : platform::random_uuid_v4();
  spec.game_token = req.player_token ? *req.player_token : std::string("offline_token");
  spec.api_base = api_base;
  spec.assets_dir = assets_dir;
  spec.asset_index = asset_index;
  spec.join_host = req.final_join_host;
  spec.extra_jvm_args = extra_jvm;
  // 0 asks for nothing; the JVM would refuse a zero heap.
  spec.memory_mb = req.memory_mb && *req.memory_mb != 0 ? *req.memory_mb : kDefaultMemoryMb;
  auto child = services.start_process ? services.start_process(spec) : start_game_process(spec);
  if (!child) {
    stage(app, fmt::format("Ошибка запуска: {}", child.error()));
    return fail(fmt::format("Launch error: {}", child.error()));
  }

  // 16-18. From here the exit watch owns the flag.
  const auto pid = child->pid();
  flag.disarm();
  stage(app, "Игра запущена");
  platform::set_launcher_visible(app, false);

  // 19. The watch waits on the game on a thread of its own.
  try {
    std::thread(
        [app_ptr, pack_dir, root = *install_root, answered](platform::ChildProcess process) {
          watch_game_exit(std::move(process), *app_ptr, pack_dir, answered, root);
        },
        std::move(*child))
        .detach();
  } catch (const std::exception&) {
    // Nobody could watch the game: leave the launcher usable instead of locked out.
    core::launch_in_progress.store(false);
    platform::set_launcher_visible(app, true);
  }

  // 20. Every step on the core has ended by now.
  guard->guard.release();
  return nlohmann::json{{"status", "ok"}, {"pid", static_cast<std::uint32_t>(pid)}};
}

}  // namespace vella::game
