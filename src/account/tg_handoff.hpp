#pragma once
// The start of a Telegram sign-in as the API returns it and the page receives it.

#include "core/json.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vella::account {

struct TgHandoff {
  std::string session_token;
  std::string deep_link;
  std::uint32_t expires_in = 0;
};

// Strict reading of a 2xx reply body: each member exactly once, of its type; an array
// of exactly the three values is read too. The error is the JSON reader's message,
// which the page shows.
std::expected<TgHandoff, std::string> decode_tg_handoff(std::string_view body);

// Exactly the three members.
json::Value encode_tg_handoff(const TgHandoff& h);

}  // namespace vella::account
