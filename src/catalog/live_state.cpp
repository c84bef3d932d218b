#include "catalog/live_state.hpp"

#include "platform/http/api_reply.hpp"

#include <fmt/format.h>

namespace vella::catalog {

std::string usable_etag(const http::Response& response) {
  auto etag = response.etag();
  if (!etag) return {};
  for (unsigned char c : *etag)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return {};
  return *etag;
}

std::expected<json::Value, std::string> shape_state_reply(const http::Response& response) {
  if (response.status == 401) return json::Value{{"unauthorized", true}};
  if (response.status == 304) return json::Value{{"changed", false}};
  if (!response.success()) return std::unexpected(fmt::format("HTTP {}", response.status));
  const std::string etag = usable_etag(response);
  auto body = http::parse_reply_body(response.body);
  if (!body) return std::unexpected(body.error());
  if (body->is_null()) *body = json::Value::object();
  if (!body->is_object()) return std::unexpected(std::string(http::kDecodeErrorText));
  (*body)["changed"] = true;
  (*body)["etag"] = etag;
  return std::move(*body);
}

}  // namespace vella::catalog
