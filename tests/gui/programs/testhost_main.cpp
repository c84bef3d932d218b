// The window shell with the test page and a scripted command handler, for the parts of
// the bridge contract that the launcher's own commands cannot show on demand: events
// interleaved with replies in one order, and every event kind.
//
// Commands: test_echo (answers its arguments), test_fail (rejects), test_emit (from a
// thread of its own: two events, its reply, one more event; then, asked for, the other
// five kinds), win_close, win_drag, win_toggle_maximize.

#include "app/gui/window_mode.hpp"
#include "core/data_folder.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <thread>

namespace vella::app::gui {
const AssetTable& fixture_ui_assets();
}

using nlohmann::json;
using namespace vella;

int main() {
  auto ctx = app::gui::build_app_context(app::gui::fixture_ui_assets());
  auto config = app::gui::make_shell_config(ctx, core::data_folder());
  config.page_console_to_stdout = true;
  auto shell = platform::make_web_shell(std::move(config));
  if (!shell) {
    std::fprintf(stderr, "testhost: %s\n", shell.error().c_str());
    return 101;
  }
  platform::AppHandle& app = (*shell)->app();
  (*shell)->set_command_handler([&app](std::string_view name, const json& args,
                                       platform::Window* window, platform::ReplyFn reply) {
    if (name == "test_echo") {
      reply(args);
    } else if (name == "test_fail") {
      reply(std::unexpected(std::string("Запуск отменён")));
    } else if (name == "win_close") {
      window->close();
      reply(nullptr);
    } else if (name == "win_drag") {
      window->start_dragging();
      std::puts("testhost: win_drag");  // lets a test move the pointer only once armed
      std::fflush(stdout);
      reply(nullptr);
    } else if (name == "win_toggle_maximize") {
      if (window->is_maximized())
        window->unmaximize();
      else
        window->maximize();
      reply(nullptr);
    } else if (name == "test_emit") {
      // Two events, the answer, one more event; with "kinds" the other five kinds follow.
      const json id = args.value("id", json(0));
      const bool kinds = args.value("kinds", false);
      std::thread([&app, id, kinds, reply = std::move(reply)] {
        app.emit("build:fetch", json{{"id", id}, {"done", 1}, {"total", 3}});
        app.emit("build:fetch", json{{"id", id}, {"done", 2}, {"total", 3}});
        reply(json{{"id", id}});
        app.emit("build:fetch", json{{"id", id}, {"done", 3}, {"total", 3}});
        if (!kinds) return;
        app.emit("game:stage", "Запуск игры…");
        app.emit("game:exit", nullptr);
        app.emit("game:crash",
                 json{{"exit_code", 1}, {"crash_log", "<b>\"x\"</b>\n"}, {"crash_path", nullptr}});
        app.emit("app:update", "Загрузка 42%");
        app.emit("legacy:progress", 100);
      }).detach();
    } else {
      return false;
    }
    return true;
  });
  auto done = (*shell)->run();
  return done ? 0 : 101;
}
