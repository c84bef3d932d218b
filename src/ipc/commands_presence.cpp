// presence_update: the page tells where the player is; the status follows.

#include "core/app_core.hpp"
#include "core/prefs.hpp"
#include "ipc/commands.hpp"
#include "ipc/dispatch_context.hpp"
#include "upkeep/presence_right.hpp"
#include "upkeep/presence_update.hpp"

namespace vella::ipc {

CommandResult cmd_presence_update(CommandCall& call) {
  const Args& a = call.args;
  auto& service = call.ctx.presence != nullptr ? *call.ctx.presence : upkeep::presence_service();
  auto& rights = call.ctx.presence_right != nullptr ? *call.ctx.presence_right : upkeep::presence_right_cache();

  upkeep::PresencePlace place{a.text("scope"), a.opt_text("username"), a.opt_text("packId"),
                              a.opt_text("packTitle")};
  // Exactly "off": nothing is read and nobody is asked.
  if (place.scope == "off") {
    service.clear_and_end_game();
    return nullptr;
  }
  std::string api_base;
  std::string hwid;
  bool discord_rpc = true;
  {
    auto core = call.ctx.core->lock();
    api_base = core->rest.base;
    hwid = core->hwid;
    discord_rpc = core::load_prefs(*core).discord_rpc;
  }
  service.update(place, api_base, hwid, discord_rpc, rights);
  return nullptr;
}

}  // namespace vella::ipc
