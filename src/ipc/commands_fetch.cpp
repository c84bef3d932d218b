// build_fetch: the Play flow's download of the plan's files into the pack folder.

#include "core/console.hpp"
#include "core/flags.hpp"
#include "ipc/commands.hpp"
#include "ipc/dispatch_context.hpp"
#include "net/download_sources.hpp"
#include "net/mirror_table.hpp"
#include "sync/build_fetch.hpp"
#include "sync/pack_dir.hpp"

namespace vella::ipc {

CommandResult cmd_build_fetch(CommandCall& call) {
  const auto& args = call.args;
  const nlohmann::json& files = args.value("files");
  if (!files.is_array() || files.empty()) return nullptr;

  // Every path is checked before anything is fetched.
  auto plan = sync::plan_build_fetch(files);
  if (!plan) return std::unexpected(plan.error());
  auto root = install_folder(args.text("installRoot"));
  if (!root) return std::unexpected(root.error());

  sync::FetchRun run;
  {
    auto core = call.ctx.core->lock();
    for (auto& base : net::choose_download_sources(*core, call.ctx.mirror_timeouts))
      run.sources.push_back({base, net::is_network_host(*core, base)});
    run.client = core->rest.client;
  }
  core::console_line("mirror", "downloading {} files via {}", files.size(), run.sources.front().base);

  run.pack_id = args.text("packId");
  run.token = args.text("token");
  auto pack_dir = sync::resolve_pack_dir(*root, args.text("packFolder"));
  if (!pack_dir) return std::unexpected(pack_dir.error());
  run.pack_dir = std::move(*pack_dir);
  run.install_root = *root;
  run.events = call.ctx.app;
  run.cancel = &core::cancel_requested;

  const sync::FetchOutcome outcome = sync::fetch_build_files(run, *plan);

  if (outcome.fallback_used) {
    auto core = call.ctx.core->lock();
    net::forget_auto_choice(core->mirror_table, run.sources.front().base);
  }
  if (!outcome.result) return std::unexpected(outcome.result.error());
  return nullptr;
}

}  // namespace vella::ipc
