// The pack folder's state and the sync plan: fingerprint, presence of the game jar,
// the diff into a plan, the prune, and the optional files. The file commands take no
// lock; the two that read the manifest hold the core for the whole fetch. The install
// root becomes one absolute path as it arrives; a relative one is refused.

#include "ipc/commands.hpp"
#include "ipc/dispatch_context.hpp"
#include "sync/build_manifest.hpp"
#include "sync/build_plan.hpp"
#include "sync/fingerprint.hpp"
#include "sync/optional_files.hpp"

namespace vella::ipc {

CommandResult cmd_build_fingerprint(CommandCall& call) {
  auto root = install_folder(call.args.text("installRoot"));
  if (!root) return std::unexpected(root.error());
  // checkedPaths is taken and not used: the fingerprint covers every file.
  auto map = sync::fingerprint_pack_dir(*root, call.args.text("packFolder"));
  if (!map) return std::unexpected(map.error());
  nlohmann::json out = nlohmann::json::object();
  for (auto& [key, digest] : *map) out[key] = std::move(digest);
  return out;
}

CommandResult cmd_build_present(CommandCall& call) {
  auto root = install_folder(call.args.text("installRoot"));
  if (!root) return std::unexpected(root.error());
  auto present = sync::has_client_jar(*root, call.args.text("packFolder"));
  if (!present) return std::unexpected(present.error());
  return *present;
}

CommandResult cmd_build_diff(CommandCall& call) {
  sync::PlanInputs in{call.args.text_map("knownHashes"), call.args.text_list("checkedPaths"),
                      call.args.text_list("enabledOptional"), call.args.text_list("forceUpdate")};
  auto core = call.ctx.core->lock();
  sync::BuildPlan plan;
  {
    // The manifest goes before the reply is built: the two need not share the memory.
    auto manifest =
        sync::fetch_build_manifest(*core, call.args.text("packId"), call.args.text("token"), call.ctx.mirror_timeouts);
    if (!manifest) return std::unexpected(manifest.error());
    plan = sync::plan_build(*manifest, in);
  }
  core.release();
  return sync::build_plan_json(std::move(plan));
}

CommandResult cmd_build_prune(CommandCall& call) {
  auto root = install_folder(call.args.text("installRoot"));
  if (!root) return std::unexpected(root.error());
  auto done = sync::prune_build_files(*root, call.args.text("packFolder"), call.args.text_list("files"));
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

CommandResult cmd_extras_list(CommandCall& call) {
  auto core = call.ctx.core->lock();
  auto manifest =
      sync::fetch_build_manifest(*core, call.args.text("packId"), call.args.text("token"), call.ctx.mirror_timeouts);
  if (!manifest) return std::unexpected(manifest.error());
  nlohmann::json out = sync::optional_extras_json(*manifest);
  core.release();
  return out;
}

CommandResult cmd_extras_apply(CommandCall& call) {
  auto root = install_folder(call.args.text("installRoot"));
  if (!root) return std::unexpected(root.error());
  auto done = sync::switch_optional_files(*root, call.args.text("packFolder"),
                                          call.args.text_list("disable"), call.args.text_list("restore"));
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

}  // namespace vella::ipc
