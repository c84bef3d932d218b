#pragma once
// The 50 commands of the page: name, where each runs, what it takes, and its body.

#include "ipc/args.hpp"
#include "ipc/dispatcher.hpp"

#include <span>
#include <string_view>

namespace vella::ipc {

enum class Runs {
  inline_call,  // answered on the delivering thread before dispatch returns
  task,         // runs on a thread of its own and answers from there
};

// Values the dispatcher supplies, never the page.
enum Inject : unsigned {
  kInjectNone = 0,
  kInjectCore = 1u << 0,
  kInjectApp = 1u << 1,
  kInjectWindow = 1u << 2,
};

// One call as its body sees it: arguments already taken and checked.
struct CommandCall {
  DispatchContext& ctx;
  std::string_view name;
  platform::Window* window;
  const Args& args;
};

using CommandBody = CommandResult (*)(CommandCall& call);

struct CommandSpec {
  std::string_view name;
  Runs runs;
  unsigned inject;
  std::span<const ArgSpec> args;  // in the order they are taken
  CommandBody body;
};

std::span<const CommandSpec> command_table();

// Exact, case-sensitive match; null for any other name.
const CommandSpec* find_command(std::string_view name);

// Takes the injected values and the arguments, then runs the body. Never throws.
CommandResult run_command(const CommandSpec& spec, DispatchContext& ctx, const nlohmann::json& args,
                          platform::Window* window);

}  // namespace vella::ipc
