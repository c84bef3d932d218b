#include "account/tg_handoff.hpp"

#include <fmt/format.h>

#include <array>

namespace vella::account {
namespace {

constexpr std::array<std::string_view, 3> kFields{"session_token", "deep_link", "expires_in"};

}  // namespace

std::expected<TgHandoff, std::string> decode_tg_handoff(std::string_view body) {
  auto parsed = json::parse_record(body, kFields);
  if (!parsed) return std::unexpected(parsed.error());
  const json::Value& value = *parsed;
  if (value.is_array() && value.size() != kFields.size())
    return std::unexpected(
        fmt::format("invalid length {}, expected struct TgHandoff with {} elements", value.size(), kFields.size()));
  json::RecordReader r(value, "TgHandoff", {kFields.begin(), kFields.end()}, kFields.size());
  TgHandoff h;
  h.session_token = r.required_string("session_token");
  h.deep_link = r.required_string("deep_link");
  h.expires_in = r.required_u32("expires_in");
  if (!r.ok()) return std::unexpected(r.error());
  return h;
}

json::Value encode_tg_handoff(const TgHandoff& h) {
  return json::Value{{"session_token", h.session_token}, {"deep_link", h.deep_link}, {"expires_in", h.expires_in}};
}

}  // namespace vella::account
