// The game launch command.

#include "game/launch.hpp"
#include "ipc/commands.hpp"
#include "ipc/dispatch_context.hpp"

#include <fmt/format.h>

#include <future>
#include <vector>

namespace vella::ipc {
namespace {

game::LaunchRequest launch_request(const Args& a) {
  game::LaunchRequest r;
  r.install_root = a.text("installRoot");
  r.pack_folder = a.text("packFolder");
  r.pack_id = a.text("packId");
  r.nickname = a.text("nickname");
  r.profile_uuid = a.opt_text("profileUuid");
  r.memory_mb = a.opt_count("memoryMb");
  r.player_id = a.opt_json("playerId");
  r.custom_jvm_args = a.opt_text("customJvmArgs");
  r.server_address = a.opt_text("serverAddress");
  r.final_server_address = a.opt_text("finalServerAddress");
  r.final_join_host = a.opt_text("finalJoinHost");
  r.player_token = a.opt_text("playerToken");
  r.mode_name = a.opt_text("modeName");
  return r;
}

// Made ready when the calling thread ends, after everything it did before.
std::shared_future<void> ready_at_thread_exit() {
  struct Pending {
    std::vector<std::promise<void>> promises;
    ~Pending() {
      for (auto& p : promises) p.set_value();
    }
  };
  thread_local Pending pending;
  pending.promises.emplace_back();
  return pending.promises.back().get_future().share();
}

}  // namespace

CommandResult cmd_game_start(CommandCall& call) {
  // The launch hides and shows the window and sends its events: a shell that registered
  // no application is a wiring fault.
  if (call.ctx.app == nullptr || !call.ctx.core)
    return std::unexpected(fmt::format("command {}: the application is not available", call.name));
  // Refused before the launch claims anything, like a bad argument.
  if (auto root = install_folder(call.args.text("installRoot")); !root) return std::unexpected(root.error());
  // The task answers right after this body returns and before its thread ends, so the
  // exit watch holds the game's events until this thread is gone.
  return game::run_game_launch(*call.ctx.app, call.ctx.core, launch_request(call.args), game::launch_services(),
                               ready_at_thread_exit());
}

}  // namespace vella::ipc
