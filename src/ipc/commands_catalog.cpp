// The catalogue commands: modes, live state, news, online counts and the blocked list.

#include "catalog/live_state.hpp"
#include "catalog/packs.hpp"
#include "ipc/commands.hpp"
#include "ipc/dispatch_context.hpp"
#include "net/rest_client.hpp"
#include "net/url_text.hpp"
#include "platform/http/api_reply.hpp"

namespace vella::ipc {
using json::Value;

CommandResult cmd_catalog_modes(CommandCall& call) {
  const auto token = call.args.opt_text("token");
  auto core = call.ctx.core->lock();
  net::recheck_api_base(*core, false);
  auto reply = net::fetch_packs(core->rest, token);
  if (!reply) return std::unexpected(reply.error());
  return catalog::encode_pack_list(std::move(reply->packs));
}

CommandResult cmd_app_state(CommandCall& call) {
  const std::string& token = call.args.text("token");
  const auto etag = call.args.opt_text("etag");
  http::Request req;
  http::ClientPtr client;
  {
    auto core = call.ctx.core->lock();
    req.url = core->rest.url("/api/client/catalog/state");
    client = core->rest.client;
  }
  req.headers = {{"Authorization", net::bearer(token)}};
  if (etag && !etag->empty()) req.headers.emplace_back("If-None-Match", *etag);
  // 304, 401 and every other refusal are answered from the status alone.
  req.error_body = false;
  auto resp = http::send_capped(client, req);
  if (!resp) {
    if (resp.error().kind == http::ErrorKind::Send) {
      // The address in use may be the one that went away.
      auto core = call.ctx.core->lock();
      net::recheck_api_base(*core, true);
    }
    return std::unexpected(resp.error().text);
  }
  return catalog::shape_state_reply(*resp);
}

CommandResult cmd_catalog_news(CommandCall& call) {
  const auto pack = call.args.opt_text("packId");
  auto core = call.ctx.core->lock();
  std::string url = core->rest.url("/api/client/catalog/news");
  if (pack && !pack->empty()) url += "?pack=" + net::form_encode(*pack);
  http::Request req;
  req.url = std::move(url);
  auto resp = http::send_capped(core->rest.client, req);
  core.release();
  // No answer at all is not an empty list: the page says the news could not be loaded
  // and loads them again once the server answers.
  if (!resp) return std::unexpected(resp.error().text);
  auto body = http::parse_reply_body(resp->body);
  if (!body) return Value::array();
  if (body->is_object()) {
    auto it = body->find("news");
    if (it != body->end() && it->is_array()) return std::move(*it);
  }
  if (body->is_array()) return std::move(*body);
  return Value::array();
}

CommandResult cmd_catalog_online(CommandCall& call) {
  auto core = call.ctx.core->lock();
  auto body = http::get_json(core->rest.client, core->rest.url("/api/client/catalog/online"));
  core.release();
  if (!body) return Value{{"status", "error"}, {"error", body.error()}};
  return std::move(*body);
}

CommandResult cmd_catalog_ban_list(CommandCall& call) {
  auto core = call.ctx.core->lock();
  return http::get_json(core->rest.client, core->rest.url("/api/client/catalog/blocked") + "?username=" +
                             net::form_encode(call.args.text("username")));
}

}  // namespace vella::ipc
