#include "platform/http/api_reply.hpp"

#include <fmt/format.h>

namespace vella::http {

std::expected<http::Response, http::Error> send_capped(const http::ClientPtr& client, const http::Request& req,
                                                      std::size_t max_body) {
  std::string body;
  bool too_large = false;
  auto sink = [&](std::string_view chunk) {
    if (body.size() + chunk.size() > max_body) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  auto resp = client->stream(req, sink);
  if (too_large) return std::unexpected(http::Error{http::ErrorKind::Body, std::string(http::kDecodeErrorText)});
  if (!resp) return resp;
  resp->body = std::move(body);
  return resp;
}

std::expected<json::Value, std::string> parse_reply_body(std::string_view body, std::size_t max_values) {
  auto v = json::parse(body, json::Duplicates::KeepLast, max_values);
  if (!v) return std::unexpected(decode_error_text(v.error()));
  return v;
}

std::string decode_error_text(std::string_view parse_error) {
  if (json::is_limit_refusal(parse_error)) return fmt::format("{}: {}", http::kDecodeErrorText, parse_error);
  return std::string(http::kDecodeErrorText);
}

std::expected<json::Value, std::string> get_json(const http::ClientPtr& client, const std::string& url) {
  http::Request req;
  req.url = url;
  auto resp = send_capped(client, req);
  if (!resp) return std::unexpected(resp.error().text);
  return parse_reply_body(resp->body);
}

http::Request json_post(std::string url, const json::Value& body) {
  http::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = json::dump(body);
  return req;
}

const std::string* string_member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace vella::http
