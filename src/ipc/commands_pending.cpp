// The one answer of commands whose subsystem is not in place yet.

#include "ipc/commands.hpp"

#include <fmt/format.h>

namespace vella::ipc {

std::string not_available_text(std::string_view command) {
  return fmt::format("Команда {} пока недоступна", command);
}

CommandResult cmd_not_available(CommandCall& call) { return std::unexpected(not_available_text(call.name)); }

// Bodies of subsystems not in place yet, one block per subsystem.

// Account and session.
CommandResult cmd_account_check(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_account_sign_in(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_account_sign_up(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_account_code_sign_in(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_account_tg_begin(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_account_tg_wait(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_account_rights(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_account_profile(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_account_ban_state(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_vault_store(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_vault_load(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_vault_clear(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_admin_call(CommandCall& call) { return cmd_not_available(call); }

// Catalogue and live state.
CommandResult cmd_app_state(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_catalog_modes(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_catalog_news(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_catalog_online(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_catalog_ban_list(CommandCall& call) { return cmd_not_available(call); }

// Pack folder state and sync plan.
CommandResult cmd_extras_list(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_extras_apply(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_build_fingerprint(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_build_diff(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_build_prune(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_build_present(CommandCall& call) { return cmd_not_available(call); }

// Build file download.
CommandResult cmd_build_fetch(CommandCall& call) { return cmd_not_available(call); }

// Game launch.

// Self-update.
CommandResult cmd_app_build_info(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_app_update(CommandCall& call) { return cmd_not_available(call); }

// Old-installation import.
CommandResult cmd_legacy_probe(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_legacy_transfer(CommandCall& call) { return cmd_not_available(call); }
CommandResult cmd_legacy_skip(CommandCall& call) { return cmd_not_available(call); }

// Rich presence.
CommandResult cmd_presence_update(CommandCall& call) { return cmd_not_available(call); }

}  // namespace vella::ipc
