#include "account/admin_proxy.hpp"

#include "account/admin_rules.hpp"
#include "net/rest_client.hpp"
#include "platform/http/api_reply.hpp"

#include <fmt/format.h>

#include <atomic>

namespace vella::account {
namespace {

std::atomic<std::int64_t> g_limit_ms{120'000};

}  // namespace

std::chrono::milliseconds admin_time_limit() { return std::chrono::milliseconds(g_limit_ms.load()); }
void set_admin_time_limit(std::chrono::milliseconds limit) { g_limit_ms.store(limit.count()); }

std::expected<json::Value, std::string> send_admin_request(const http::ClientPtr& client, const std::string& base,
                                                           const AdminRequest& request) {
  const auto method = admin_method(request.method);
  if (!method) return std::unexpected(std::string(kBadAdminMethod));
  http::Request req;
  req.method = *method;
  req.url = base + request.path;
  req.headers = {{"Authorization", net::bearer(request.token)}};
  req.timeout = admin_time_limit();
  if (request.body && !request.body->is_null()) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = json::dump(*request.body);
  }
  auto resp = http::send_capped(client, req);
  // A reply cut off (by the limit or the server) is not shown as an empty success.
  if (!resp) return std::unexpected(resp.error().text);
  // Admin replies pass through whole, lists of users and records among them. An empty
  // or unreadable body reads as {}; one past the reader's limits is not shown as empty.
  auto parsed = http::parse_reply_body(resp->body, json::kListValues);
  if (!parsed && parsed.error() != http::kDecodeErrorText) return std::unexpected(parsed.error());
  json::Value body = parsed ? std::move(*parsed) : json::Value::object();
  const auto* status = http::string_member(body, "status");
  if (resp->success() && !(status && *status == "error")) return body;
  if (const auto* error = http::string_member(body, "error")) return std::unexpected(*error);
  return std::unexpected(fmt::format("HTTP {}", resp->status));
}

}  // namespace vella::account
