// prefs_load and prefs_store: the page's view of "prefs.json"; data_folder_check: whether it
// can be kept at all.

#include "core/data_folder.hpp"
#include "core/prefs.hpp"
#include "core/text.hpp"
#include "ipc/commands.hpp"
#include "ipc/dispatch_context.hpp"
#include "net/mirror_table.hpp"
#include "upkeep/presence_right.hpp"

#include <fmt/format.h>

namespace vella::ipc {

std::expected<std::filesystem::path, std::string> install_folder(std::string_view text) {
  if (!text.starts_with('/')) {
    constexpr std::string_view kAsk = "Укажите полный путь к папке установки (он начинается с /)";
    if (text.empty()) return std::unexpected(std::string(kAsk));
    return std::unexpected(fmt::format("{}: {}", kAsk, core::to_valid_utf8(text)));
  }
  return core::absolute_folder(text);
}

CommandResult cmd_prefs_load(CommandCall& call) {
  auto core = call.ctx.core->lock();
  return core::prefs_to_json(core::load_prefs(*core));
}

// Null, or why the data folder could not keep the player's files when the launcher
// started: the page says so once, at its start.
CommandResult cmd_data_folder_check(CommandCall& call) {
  auto core = call.ctx.core->lock();
  if (!core->data_problem) return nlohmann::json(nullptr);
  return nlohmann::json(core->data_problem->text());
}

CommandResult cmd_prefs_store(CommandCall& call) {
  const Args& a = call.args;
  // Held through the presence-right check too: the core first, then that cache.
  auto core = call.ctx.core->lock();
  core::Prefs prefs = core::load_prefs(*core);

  if (auto rpc = a.opt_flag("discordRpc")) {
    auto& cache = call.ctx.presence_right != nullptr ? *call.ctx.presence_right : upkeep::presence_right_cache();
    // Only a machine with the right may switch the status off; without it the
    // stored value stays and the call still succeeds.
    if (cache.check(core->rest.base, core->hwid, /*force=*/true)) prefs.discord_rpc = *rpc;
  }
  if (auto mb = a.opt_count("memoryMb")) prefs.memory_mb = *mb;
  if (auto v = a.opt_text("installRoot")) {
    // Stored as the folder it names; an empty text stays "no folder chosen".
    if (v->empty()) {
      prefs.install_root.clear();
    } else {
      auto root = install_folder(*v);
      if (!root) return std::unexpected(root.error());
      prefs.install_root = root->string();
    }
  }
  if (auto v = a.opt_text("mirrorZone")) prefs.mirror_zone = *v;
  if (auto v = a.opt_text("mirrorPin")) prefs.mirror_pin = *v;
  if (auto v = a.opt_text("downloadMirror")) prefs.download_mirror = net::normalize_mirror_url(*v);

  auto stored = core::store_prefs(*core, prefs);
  if (!stored) return std::unexpected(stored.error());
  return nullptr;
}

}  // namespace vella::ipc
