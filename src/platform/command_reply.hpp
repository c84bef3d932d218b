#pragma once
// How a call from the page is answered, exactly once: a JSON value, or the error text
// the page sees. The window shell carries it; the command layer produces it.

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <string>

namespace vella::platform {

using CommandResult = std::expected<nlohmann::json, std::string>;
using ReplyFn = std::function<void(CommandResult)>;

}  // namespace vella::platform
