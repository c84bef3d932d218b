// Window, link, folder, cancel and add-on commands: answered inline on the thread
// that delivers the page's calls.

#include "core/flags.hpp"
#include "ipc/commands.hpp"
#include "ipc/dispatch_context.hpp"
#include "platform/link_rules.hpp"

#include <optional>
#include <string>

namespace vella::ipc {
namespace {

constexpr std::string_view kLinkHandlerFailed = "Не удалось запустить обработчик ссылок";

}  // namespace

// A failed window operation is not a failure of the call: each answers null.
CommandResult cmd_win_close(CommandCall& call) {
  if (call.window != nullptr) call.window->close();
  return nullptr;
}

CommandResult cmd_win_minimize(CommandCall& call) {
  if (call.window != nullptr) call.window->minimize();
  return nullptr;
}

CommandResult cmd_win_toggle_maximize(CommandCall& call) {
  if (call.window == nullptr) return nullptr;
  if (call.window->is_maximized())
    call.window->unmaximize();
  else
    call.window->maximize();
  return nullptr;
}

CommandResult cmd_win_drag(CommandCall& call) {
  if (call.window != nullptr) call.window->start_dragging();
  return nullptr;
}

CommandResult cmd_shell_open_link(CommandCall& call) {
  auto link = platform::validate_link(call.args.text("url"));
  if (!link) return std::unexpected(link.error());
  if (call.ctx.desktop == nullptr || !call.ctx.desktop->launch_link_handler(*link))
    return std::unexpected(std::string(kLinkHandlerFailed));
  return nullptr;
}

CommandResult cmd_shell_choose_folder(CommandCall& call) {
  if (call.ctx.desktop == nullptr) return nullptr;
  std::optional<std::string> start = call.args.opt_text("current");
  if (start && start->empty()) start.reset();  // the system's default place
  auto chosen = call.ctx.desktop->pick_folder(start);
  if (!chosen) return nullptr;
  return *chosen;
}

CommandResult cmd_game_abort(CommandCall&) {
  core::cancel_requested.store(true, std::memory_order_seq_cst);
  return nullptr;
}

CommandResult cmd_game_arm(CommandCall&) {
  core::cancel_requested.store(false, std::memory_order_seq_cst);
  return nullptr;
}

// Optional add-ons are switched through the pack's optional files; these two are
// kept for pages that still call them and change nothing.
CommandResult cmd_addons_list(CommandCall&) { return nlohmann::json::array(); }

CommandResult cmd_addons_toggle(CommandCall&) { return nullptr; }

}  // namespace vella::ipc
