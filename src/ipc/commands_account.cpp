// The account commands: sign-in by password and by code, the session check, the
// Telegram hand-off, sign-up and the account queries. All but the rights check keep
// the core locked for their whole exchange with the API.

#include "account/sign_in_reply.hpp"
#include "account/tg_handoff.hpp"
#include "core/text.hpp"
#include "ipc/commands.hpp"
#include "ipc/dispatch_context.hpp"
#include "net/rest_client.hpp"
#include "net/url_text.hpp"
#include "platform/http/api_reply.hpp"
#include "upkeep/presence_right.hpp"

#include <fmt/format.h>

namespace vella::ipc {
namespace {

using json::Value;

// An accepted reply becomes the page's object; a failure and a reply whose `status`
// is "error" reject.
CommandResult sign_in_outcome(std::expected<account::SignInReply, std::string> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  Value reply = account::encode_sign_in_reply(*outcome);
  if (reply["status"] == "error") {
    const auto* error = http::string_member(reply, "error");
    return std::unexpected(error ? *error : std::string("Auth error"));
  }
  return reply;
}

// The server's error text, or `fallback`; then ": " and the block reason when that is
// a non-empty string.
std::string refusal_text(const Value& body, std::string_view fallback, bool with_block_reason) {
  const auto* error = http::string_member(body, "error");
  std::string message = error ? *error : std::string(fallback);
  if (with_block_reason) {
    const auto* reason = http::string_member(body, "block_reason");
    if (reason && !reason->empty()) message += ": " + *reason;
  }
  return message;
}


}  // namespace

CommandResult cmd_account_sign_in(CommandCall& call) {
  auto core = call.ctx.core->lock();
  net::recheck_api_base(*core, false);
  return sign_in_outcome(
      account::send_sign_in(core->rest, call.args.text("username"), call.args.text("password"), core->hwid));
}

CommandResult cmd_account_code_sign_in(CommandCall& call) {
  auto core = call.ctx.core->lock();
  net::recheck_api_base(*core, false);
  const std::string code = core::trim_ws(call.args.text("code"));
  return sign_in_outcome(account::send_code_sign_in(core->rest, code, call.args.opt_text("username"), core->hwid));
}

CommandResult cmd_account_check(CommandCall& call) {
  const std::string& token = call.args.text("token");
  auto core = call.ctx.core->lock();
  net::recheck_api_base(*core, false);
  http::Request req;
  req.url = core->rest.url("/api/client/account/whoami");
  // Kept whatever the outcome, also when the server refuses it.
  core->rest.account_token = token;
  req.headers = {{"Authorization", net::bearer(token)}};
  // A refusal is judged by its status alone, however its body ends.
  req.error_body = false;
  auto resp = http::send_capped(core->rest.client, req);
  if (!resp) {
    if (resp.error().kind == http::ErrorKind::Body) return std::unexpected(resp.error().text);
    return std::unexpected("network: " + resp.error().text);
  }
  if (resp->success()) return http::parse_reply_body(resp->body);
  if (resp->status == 401 || resp->status == 403) return std::unexpected(std::string("unauthorized"));
  return std::unexpected(fmt::format("server-unavailable: HTTP {}", resp->status));
}

CommandResult cmd_account_tg_begin(CommandCall& call) {
  auto core = call.ctx.core->lock();
  net::recheck_api_base(*core, false);
  auto resp = http::send_capped(core->rest.client, http::json_post(core->rest.url("/api/client/account/telegram/begin"),
                                                                 Value{{"hwid", core->hwid}}));
  if (!resp) return std::unexpected(resp.error().text);
  auto body = http::parse_reply_body(resp->body);
  if (!body) return std::unexpected(body.error());
  if (!resp->success()) return std::unexpected(refusal_text(*body, "Telegram login unavailable", false));
  auto handoff = account::decode_tg_handoff(resp->body);
  if (!handoff) return std::unexpected(handoff.error());
  return account::encode_tg_handoff(*handoff);
}

CommandResult cmd_account_tg_wait(CommandCall& call) {
  auto core = call.ctx.core->lock();
  http::Request req;
  req.url = core->rest.url("/api/client/account/telegram/wait") +
            "?session_token=" + net::form_encode(call.args.text("sessionToken")) +
            "&hwid=" + net::form_encode(core->hwid);
  // The hand-off's session token answers with the account's token: only the API may see it.
  req.secret_in_url = true;
  auto resp = http::send_capped(core->rest.client, req);
  if (!resp) return std::unexpected(resp.error().text);
  auto body = http::parse_reply_body(resp->body);
  if (!body) return std::unexpected(body.error());
  if (!resp->success()) return std::unexpected(refusal_text(*body, "Auth error", true));
  if (const auto* token = http::string_member(*body, "token")) core->rest.account_token = *token;
  return std::move(*body);
}

CommandResult cmd_account_sign_up(CommandCall& call) {
  auto core = call.ctx.core->lock();
  net::recheck_api_base(*core, false);
  const Value request{{"hwid", core->hwid},
                      {"password", call.args.text("password")},
                      {"username", call.args.text("username")}};
  auto resp = http::send_capped(core->rest.client, http::json_post(core->rest.url("/api/client/account/sign-up"), request));
  if (!resp) return std::unexpected(resp.error().text);
  auto body = http::parse_reply_body(resp->body);
  if (!body) return std::unexpected(body.error());
  if (const auto* status = http::string_member(*body, "status"); status && *status == "error")
    return std::unexpected(refusal_text(*body, "Registration error", false));
  return std::move(*body);
}

CommandResult cmd_account_rights(CommandCall& call) {
  std::string base;
  std::string hwid;
  {
    auto core = call.ctx.core->lock();
    base = core->rest.base;
    hwid = core->hwid;
  }
  auto& cache = call.ctx.presence_right != nullptr ? *call.ctx.presence_right : upkeep::presence_right_cache();
  return Value{{"rpc_toggle", cache.check(base, hwid, /*force=*/true)}};
}

CommandResult cmd_account_profile(CommandCall& call) {
  auto core = call.ctx.core->lock();
  http::Request req;
  req.url = core->rest.url("/api/client/account/profile");
  auto resp = http::send_capped(core->rest.client, req);
  if (!resp) {
    // Only a request that never reached the server gets the placeholder figures.
    if (resp.error().kind == http::ErrorKind::Body) return std::unexpected(resp.error().text);
    return Value{{"games_played", 42}, {"hours_played", 128}, {"rank", "Игрок"}};
  }
  return http::parse_reply_body(resp->body);
}

CommandResult cmd_account_ban_state(CommandCall& call) {
  auto core = call.ctx.core->lock();
  return http::get_json(core->rest.client, core->rest.url("/api/client/account/block-state") + "?username=" +
                             net::form_encode(call.args.text("username")));
}

}  // namespace vella::ipc
