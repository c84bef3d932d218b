// The page's network commands: the API base in use, the mirror list with probes, and
// three fixed answers kept for older pages.

#include "core/prefs.hpp"
#include "ipc/commands.hpp"
#include "ipc/dispatch_context.hpp"
#include "net/mirror_probe.hpp"
#include "net/mirror_table.hpp"

namespace vella::ipc {

CommandResult cmd_net_mirror_current(CommandCall& call) {
  std::string base;
  {
    auto core = call.ctx.core->lock();
    base = core->rest.base;
  }
  return base;
}

CommandResult cmd_net_mirror_list(CommandCall& call) {
  // Held across the refresh and the probes, so two calls run one after the other.
  auto core = call.ctx.core->lock();
  const http::ClientPtr client = core->rest.client;
  auto& table = core->mirror_table;

  std::vector<std::string> api = {core->rest.base};
  api.insert(api.end(), core->rest.candidates.begin(), core->rest.candidates.end());
  net::set_mirror_api_bases(table, api);
  net::refresh_mirror_list(table, client, /*force=*/true, core->now, call.ctx.mirror_timeouts);
  const auto statuses = net::probe_mirrors(table, client, core->now, call.ctx.mirror_timeouts);
  const core::Prefs prefs = core::load_prefs(*core);

  nlohmann::json mirrors = nlohmann::json::array();
  for (const auto& s : statuses) mirrors.push_back(net::mirror_status_to_json(s));
  return nlohmann::json{{"mirrors", std::move(mirrors)},
                        {"selected", prefs.download_mirror},
                        {"auto", table.auto_choice ? table.auto_choice->url : table.primary_url}};
}

CommandResult cmd_net_probe_host(CommandCall&) {
  return nlohmann::json{{"online", true}, {"players", 42}, {"max", 500}, {"ping", 15}};
}

CommandResult cmd_net_mirror_health(CommandCall&) {
  return nlohmann::json{{"zone", "eu"}, {"status", "online"}, {"rtt_ms", 15}};
}

CommandResult cmd_net_mirror_refresh(CommandCall&) {
  return nlohmann::json{{"status", "ok"}, {"hosts", nlohmann::json::array()}};
}

}  // namespace vella::ipc
