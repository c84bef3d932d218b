#pragma once
// The one entry point of the page's named commands.

#include "platform/command_reply.hpp"
#include "platform/window.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vella::ipc {

// Answers a call exactly once: a JSON value, or an error text.
using CommandResult = platform::CommandResult;
using ReplyFn = platform::ReplyFn;

// What the shell hands to the dispatcher at start-up. `core` is the shared AppCore
// handle (see core/app_core.hpp); `app` and `desktop` are the running shell's.
struct DispatchContext;

// Returns false (without calling `reply`) when `name` is not a command; the caller
// then rejects with "Command {name} not found". Otherwise `reply` is called exactly
// once: inline commands answer on the calling thread before this returns, task
// commands answer later from their own thread.
bool dispatch_command(DispatchContext& ctx, std::string_view name, const nlohmann::json& args,
                      platform::Window* calling_window, ReplyFn reply);

}  // namespace vella::ipc
