// vault_store, vault_load, vault_clear: the saved session in "session.json". Each holds
// the core lock for its file work, so vault operations never overlap.

#include "account/vault.hpp"
#include "core/console.hpp"
#include "core/data_folder.hpp"
#include "ipc/commands.hpp"
#include "ipc/dispatch_context.hpp"

namespace vella::ipc {

CommandResult cmd_vault_store(CommandCall& call) {
  auto core = call.ctx.core->lock();
  // The player is told the session is not kept, rather than finding out at the next start.
  if (auto problem = core::ensure_data_folder(core->data_dir(), /*create=*/false); core::keeps_nothing(problem)) {
    // Still missing: why it could not be made at the start says more than that it is not there.
    if (problem->kind == core::DataFolderProblem::Kind::cannot_make && core->data_problem) problem = core->data_problem;
    return std::unexpected(std::string(core::kSessionNotSaved) + problem->text());
  }
  auto stored = account::vault_store(core->session_path(), call.args.value("session"));
  if (!stored) return std::unexpected(std::string(core::kSessionNotSaved) + stored.error());
  return nullptr;
}

CommandResult cmd_vault_load(CommandCall& call) {
  auto core = call.ctx.core->lock();
  // A session another user could have put there is not taken for the player's.
  if (!core::keep_data_folder_private(core->data_dir())) {
    // Said as it is: another user's folder is not one others can write in.
    const auto problem = core::ensure_data_folder(core->data_dir(), /*create=*/false);
    core::console_error_line("vault", "session.json not loaded: {}",
                             problem ? problem->text() : "other users can write in " + core->data_dir().string());
    return nullptr;
  }
  return account::vault_load(core->session_path());
}

CommandResult cmd_vault_clear(CommandCall& call) {
  auto core = call.ctx.core->lock();
  account::vault_clear(core->session_path());
  return nullptr;
}

}  // namespace vella::ipc
