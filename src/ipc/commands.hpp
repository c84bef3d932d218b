#pragma once
// Command bodies, by group. Each takes a call whose arguments are already checked.

#include "ipc/command_table.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vella::ipc {

// Window, link, folder, cancel and add-on commands (answered inline).
CommandResult cmd_win_close(CommandCall& call);
CommandResult cmd_win_minimize(CommandCall& call);
CommandResult cmd_win_toggle_maximize(CommandCall& call);
CommandResult cmd_win_drag(CommandCall& call);
CommandResult cmd_shell_open_link(CommandCall& call);
CommandResult cmd_shell_choose_folder(CommandCall& call);
CommandResult cmd_game_abort(CommandCall& call);
CommandResult cmd_game_arm(CommandCall& call);
CommandResult cmd_addons_list(CommandCall& call);
CommandResult cmd_addons_toggle(CommandCall& call);

// Preferences.
CommandResult cmd_prefs_load(CommandCall& call);
CommandResult cmd_prefs_store(CommandCall& call);
CommandResult cmd_data_folder_check(CommandCall& call);

// The install folder as the page sends it, made one absolute path: only a full path is
// taken. A relative one would name wherever the launcher happens to run from, which the
// player never sees; it is answered with a Russian request for the full path.
std::expected<std::filesystem::path, std::string> install_folder(std::string_view text);

// Network commands.
CommandResult cmd_net_mirror_current(CommandCall& call);
CommandResult cmd_net_mirror_list(CommandCall& call);
CommandResult cmd_net_probe_host(CommandCall& call);
CommandResult cmd_net_mirror_health(CommandCall& call);
CommandResult cmd_net_mirror_refresh(CommandCall& call);

// Account and session.
CommandResult cmd_account_check(CommandCall& call);
CommandResult cmd_account_sign_in(CommandCall& call);
CommandResult cmd_account_sign_up(CommandCall& call);
CommandResult cmd_account_code_sign_in(CommandCall& call);
CommandResult cmd_account_tg_begin(CommandCall& call);
CommandResult cmd_account_tg_wait(CommandCall& call);
CommandResult cmd_account_rights(CommandCall& call);
CommandResult cmd_account_profile(CommandCall& call);
CommandResult cmd_account_ban_state(CommandCall& call);
CommandResult cmd_vault_store(CommandCall& call);
CommandResult cmd_vault_load(CommandCall& call);
CommandResult cmd_vault_clear(CommandCall& call);
CommandResult cmd_admin_call(CommandCall& call);

// Catalogue and live state.
CommandResult cmd_app_state(CommandCall& call);
CommandResult cmd_catalog_modes(CommandCall& call);
CommandResult cmd_catalog_news(CommandCall& call);
CommandResult cmd_catalog_online(CommandCall& call);
CommandResult cmd_catalog_ban_list(CommandCall& call);

// Pack folder state and sync plan.
CommandResult cmd_extras_list(CommandCall& call);
CommandResult cmd_extras_apply(CommandCall& call);
CommandResult cmd_build_fingerprint(CommandCall& call);
CommandResult cmd_build_diff(CommandCall& call);
CommandResult cmd_build_prune(CommandCall& call);
CommandResult cmd_build_present(CommandCall& call);

// Build file download.
CommandResult cmd_build_fetch(CommandCall& call);

// Game launch.
CommandResult cmd_game_start(CommandCall& call);

// Self-update.
CommandResult cmd_app_build_info(CommandCall& call);
CommandResult cmd_app_update(CommandCall& call);

// Old-installation import.
CommandResult cmd_legacy_probe(CommandCall& call);
CommandResult cmd_legacy_transfer(CommandCall& call);
CommandResult cmd_legacy_skip(CommandCall& call);

// Rich presence.
CommandResult cmd_presence_update(CommandCall& call);

}  // namespace vella::ipc
