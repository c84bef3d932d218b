#pragma once
// Command bodies, by group. Each takes a call whose arguments are already checked.

#include "ipc/command_table.hpp"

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

// Network commands.
CommandResult cmd_net_mirror_current(CommandCall& call);
CommandResult cmd_net_mirror_list(CommandCall& call);
CommandResult cmd_net_probe_host(CommandCall& call);
CommandResult cmd_net_mirror_health(CommandCall& call);
CommandResult cmd_net_mirror_refresh(CommandCall& call);

// The answer of every command whose subsystem is not in place yet. Its arguments
// have been taken and checked like any other's; it then rejects.
std::string not_available_text(std::string_view command);
CommandResult cmd_not_available(CommandCall& call);

}  // namespace vella::ipc
