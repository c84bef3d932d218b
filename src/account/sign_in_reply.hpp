#pragma once
// The server's answer to a sign-in style request, how it is read and judged.

#include "core/json.hpp"
#include "platform/http/http_client.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vella::core {
struct RestClient;
}

namespace vella::account {

struct SignInReply {
  std::optional<std::string> status;
  std::optional<std::string> token;
  std::optional<std::string> username;
  std::optional<std::string> uuid;
  std::optional<bool> blocked;
  std::optional<std::string> block_reason;
  std::optional<std::string> error;
  std::optional<std::int64_t> coins;
  std::optional<std::int64_t> telegram_id;
  std::vector<std::string> rights;
};

// Strict reading; the error is the JSON reader's message ("duplicate field `token`", …).
std::expected<SignInReply, std::string> decode_sign_in_reply(std::string_view body);

// Accepts a 2xx reply without `error` and with `token` (which then replaces
// rest.account_token); otherwise the error text: `error` or "Auth error", plus
// ": " and the block reason for a blocked account. A body that does not read as a
// SignInReply gives "error decoding response body".
std::expected<SignInReply, std::string> evaluate_sign_in_reply(const http::Response& response,
                                                               core::RestClient& rest);

// All ten members, absent ones null, `rights` always an array.
json::Value encode_sign_in_reply(const SignInReply& reply);

// POST base + path with `body` (compact JSON, application/json), no Authorization
// header; the reply judged by evaluate_sign_in_reply.
std::expected<SignInReply, std::string> send_sign_in(core::RestClient& rest, std::string_view username,
                                                     std::string_view password, std::string_view hwid);

// POST base + "/api/client/account/code" with the code (already trimmed), the user name
// or null, and the machine identifier; judged like a sign-in.
std::expected<SignInReply, std::string> send_code_sign_in(core::RestClient& rest, std::string_view code,
                                                          const std::optional<std::string>& username,
                                                          std::string_view hwid);

}  // namespace vella::account
