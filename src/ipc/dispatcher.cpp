#include "ipc/dispatcher.hpp"

#include "core/startup_trace.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatch_context.hpp"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <thread>

namespace vella::ipc {

void spawn_thread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

bool dispatch_command(DispatchContext& ctx, std::string_view name, const nlohmann::json& args,
                      platform::Window* calling_window, ReplyFn reply) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return false;

  if (spec->runs == Runs::inline_call) {
    reply(run_command(*spec, ctx, args, calling_window));
    return true;
  }

  // The task owns its copy of the arguments and the reply; it takes the arguments
  // itself, so a bad one is answered from the task like any other failure.
  auto reply_once = std::make_shared<ReplyFn>(std::move(reply));
  DispatchContext* context = &ctx;
  try {
    ctx.spawn_task([context, spec, args, calling_window, reply_once] {
      core::call_mark("task", spec->name);
      (*reply_once)(run_command(*spec, *context, args, calling_window));
    });
  } catch (const std::exception& e) {
    // No thread could be started: the work never runs, so answer here.
    (*reply_once)(std::unexpected(fmt::format("command {} could not start: {}", spec->name, e.what())));
  }
  return true;
}

}  // namespace vella::ipc
