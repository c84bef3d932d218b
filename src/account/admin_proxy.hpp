#pragma once
// The administrators' API proxy: one checked request into "/api/client/admin/".

#include "core/json.hpp"
#include "platform/http/http_client.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace vella::account {

struct AdminRequest {
  std::string method;
  std::string path;
  std::string token;
  std::optional<json::Value> body;  // none: no body
};

// The limit on one whole exchange; tests shorten it.
std::chrono::milliseconds admin_time_limit();
void set_admin_time_limit(std::chrono::milliseconds limit);

// Sends the (already path-checked) request to `base` + path with the bearer token and
// judges the reply: a 2xx whose body `status` is not "error" answers the body (an empty
// or non-JSON body reads as {}); otherwise the body's `error` text or "HTTP {status}".
std::expected<json::Value, std::string> send_admin_request(const http::ClientPtr& client, const std::string& base,
                                                           const AdminRequest& request);

}  // namespace vella::account
