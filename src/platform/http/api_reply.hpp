#pragma once
// One exchange with the network's API as the account and catalogue commands make it:
// the reply body held in memory up to a ceiling, and read as generic JSON by the strict
// reader (last value of a repeated member stays, nesting limited).

#include "core/json.hpp"
#include "platform/http/http_client.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vella::http {

// Larger API replies are refused as undecodable rather than held.
inline constexpr std::size_t kMaxApiBody = 16u * 1024u * 1024u;

// Client::send with the body capped at `max_body` bytes; a longer body fails as a body
// failure with the decoding text.
std::expected<http::Response, http::Error> send_capped(const http::ClientPtr& client, const http::Request& req,
                                                      std::size_t max_body = kMaxApiBody);

// The text for a body the JSON reader refused with `parse_error`: "error decoding
// response body", followed by ": " and the reader's limit when a limit refused it.
std::string decode_error_text(std::string_view parse_error);

// The body as one generic JSON value; a failure reads as decode_error_text gives it.
// Replies are records; a caller whose reply is a list of them gives json::kListValues.
std::expected<json::Value, std::string> parse_reply_body(std::string_view body,
                                                         std::size_t max_values = json::kRecordValues);

// One GET: the whole body as JSON whatever the status, or the client's text.
std::expected<json::Value, std::string> get_json(const http::ClientPtr& client, const std::string& url);

// A POST request with a compact JSON body and the content type application/json.
http::Request json_post(std::string url, const json::Value& body);

// The member `key` of `v` when `v` is an object and the member a string.
const std::string* string_member(const json::Value& v, std::string_view key);

}  // namespace vella::http
