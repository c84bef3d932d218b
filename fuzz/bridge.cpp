// The page's messages as the window's bridge receives them: one JSON text holding
// [name, args]. Inline commands run through the dispatcher with recording stand-ins
// for the window and the desktop; task commands are not run (they would reach the
// network and the disk), but their arguments are taken exactly as their task would.
// Every command's argument reader also sees the same arguments.
#include "fuzz_support.hpp"

#include "core/json.hpp"
#include "ipc/args.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatch_context.hpp"
#include "ipc/dispatcher.hpp"
#include "platform/link_rules.hpp"
#include "support/recording_shell.hpp"

namespace {

using namespace vella;

bool handed_link_ok(const std::string& link) {
  if (!link.starts_with("https://") && !link.starts_with("http://")) return false;
  if (link.size() > platform::kMaxLinkBytes) return false;
  for (unsigned char c : link)
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '^') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse(text, json::Duplicates::KeepLast);
  if (!parsed || !parsed->is_array() || parsed->size() != 2 || !(*parsed)[0].is_string()) return 0;
  const std::string name = (*parsed)[0].get<std::string>();
  const json::Value args = (*parsed)[1].is_null() ? json::Value::object() : (*parsed)[1];

  test::RecordingApp app;
  test::RecordingDesktop desktop;
  desktop.folder_answer = "/nowhere";
  ipc::DispatchContext ctx;
  ctx.app = &app;
  ctx.desktop = &desktop;
  std::vector<std::function<void()>> tasks;
  ctx.spawn_task = [&tasks](std::function<void()> work) { tasks.push_back(std::move(work)); };

  int replies = 0;
  const bool known =
      ipc::dispatch_command(ctx, name, args, &app.window, [&replies](const ipc::CommandResult&) { ++replies; });
  if (const ipc::CommandSpec* spec = ipc::find_command(name)) {
    fuzz::check(known, "a listed command was not dispatched");
    if (spec->runs == ipc::Runs::inline_call)
      fuzz::check(replies == 1 && tasks.empty(), "an inline command did not answer exactly once");
    else
      fuzz::check(replies == 0 && tasks.size() == 1, "a task command answered before its task ran");
  } else {
    fuzz::check(!known && replies == 0, "an unknown command was dispatched");
  }
  for (const auto& link : desktop.links()) fuzz::check(handed_link_ok(link), "a link the handler must not open");

  for (const auto& spec : ipc::command_table()) {
    auto taken = ipc::take_args(spec.name, args, spec.args);
    if (!taken) continue;
    for (const auto& arg : spec.args) {
      // Every accessor on every taken argument answers without throwing.
      switch (arg.kind) {
        case ipc::ArgKind::text: (void)taken->text(arg.key); break;
        case ipc::ArgKind::opt_text: (void)taken->opt_text(arg.key); break;
        case ipc::ArgKind::flag: (void)taken->flag(arg.key); break;
        case ipc::ArgKind::opt_flag: (void)taken->opt_flag(arg.key); break;
        case ipc::ArgKind::opt_count: (void)taken->opt_count(arg.key); break;
        case ipc::ArgKind::text_list: (void)taken->text_list(arg.key); break;
        case ipc::ArgKind::text_map: (void)taken->text_map(arg.key); break;
        case ipc::ArgKind::any_json: (void)taken->value(arg.key); break;
        case ipc::ArgKind::opt_json: (void)taken->opt_json(arg.key); break;
        case ipc::ArgKind::fetch_items: (void)taken->value(arg.key); break;
      }
    }
  }
  return 0;
}
