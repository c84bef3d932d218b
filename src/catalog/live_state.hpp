#pragma once
// The live catalogue state: one conditional GET and the reply shaped for the page.

#include "core/json.hpp"
#include "platform/http/http_client.hpp"

#include <expected>
#include <optional>
#include <string>

namespace vella::catalog {

// The ETag text of a 2xx reply: the first ETag header when it holds only printable
// ASCII and tabs, else "".
std::string usable_etag(const http::Response& response);

// {"changed": false} on 304, {"unauthorized": true} on 401, "HTTP {}" for any other
// status outside 2xx; a 2xx object (null reads as {}) with `changed` true and `etag`
// set. A 2xx body of another JSON kind fails as undecodable.
std::expected<json::Value, std::string> shape_state_reply(const http::Response& response);

}  // namespace vella::catalog
