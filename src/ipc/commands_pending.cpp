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

// Catalogue and live state.

// Pack folder state and sync plan.

// Build file download.

// Game launch.
CommandResult cmd_game_start(CommandCall& call) { return cmd_not_available(call); }

// Self-update.

// Old-installation import.

// Rich presence.

}  // namespace vella::ipc
