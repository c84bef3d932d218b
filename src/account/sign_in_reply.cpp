#include "account/sign_in_reply.hpp"

#include "net/rest_client.hpp"
#include "platform/http/api_reply.hpp"

namespace vella::account {

namespace {

constexpr std::string_view kFields[] = {"status",       "token", "username", "uuid",        "blocked",
                                        "block_reason", "error", "coins",    "telegram_id", "rights"};

}  // namespace

std::expected<SignInReply, std::string> decode_sign_in_reply(std::string_view body) {
  auto v = json::parse_record(body, kFields);
  if (!v) return std::unexpected(v.error());
  json::RecordReader r(*v, "SignInReply", {std::begin(kFields), std::end(kFields)}, 7);
  SignInReply s;
  s.status = r.optional_string("status");
  s.token = r.optional_string("token");
  s.username = r.optional_string("username");
  s.uuid = r.optional_string("uuid");
  s.blocked = r.optional_bool("blocked");
  s.block_reason = r.optional_string("block_reason");
  s.error = r.optional_string("error");
  s.coins = r.optional_i64("coins");
  s.telegram_id = r.optional_i64("telegram_id");
  s.rights = r.string_list("rights");
  if (!r.ok()) return std::unexpected(r.error());
  return s;
}

std::expected<SignInReply, std::string> evaluate_sign_in_reply(const http::Response& response,
                                                               net::RestClient& rest) {
  auto reply = decode_sign_in_reply(response.body);
  if (!reply) return std::unexpected(std::string(http::kDecodeErrorText));
  if (response.success() && !reply->error && reply->token) {
    rest.account_token = *reply->token;
    return std::move(*reply);
  }
  std::string message = reply->error ? *reply->error : std::string("Auth error");
  if (reply->blocked.value_or(false) && reply->block_reason && !reply->block_reason->empty())
    message += ": " + *reply->block_reason;
  return std::unexpected(std::move(message));
}

json::Value encode_sign_in_reply(const SignInReply& r) {
  auto opt = [](const auto& o) { return o ? json::Value(*o) : json::Value(nullptr); };
  json::Value v = json::Value::object();
  v["status"] = opt(r.status);
  v["token"] = opt(r.token);
  v["username"] = opt(r.username);
  v["uuid"] = opt(r.uuid);
  v["blocked"] = opt(r.blocked);
  v["block_reason"] = opt(r.block_reason);
  v["error"] = opt(r.error);
  v["coins"] = opt(r.coins);
  v["telegram_id"] = opt(r.telegram_id);
  v["rights"] = r.rights;
  return v;
}

namespace {

// POST the body, no Authorization header whatever the core holds; the reply judged.
std::expected<SignInReply, std::string> post_sign_in(net::RestClient& rest, std::string_view path,
                                                     const json::Value& body) {
  auto resp = http::send_capped(rest.client, http::json_post(rest.url(path), body));
  if (!resp) return std::unexpected(resp.error().text);
  return evaluate_sign_in_reply(*resp, rest);
}

}  // namespace

std::expected<SignInReply, std::string> send_sign_in(net::RestClient& rest, std::string_view username,
                                                     std::string_view password, std::string_view hwid) {
  return post_sign_in(rest, "/api/client/account/sign-in",
                      json::Value{{"hwid", hwid}, {"password", password}, {"username", username}});
}

std::expected<SignInReply, std::string> send_code_sign_in(net::RestClient& rest, std::string_view code,
                                                          const std::optional<std::string>& username,
                                                          std::string_view hwid) {
  return post_sign_in(rest, "/api/client/account/code",
                      json::Value{{"code", code},
                                  {"hwid", hwid},
                                  {"username", username ? json::Value(*username) : json::Value(nullptr)}});
}

}  // namespace vella::account
