// The window shell with the test page and a scripted command handler, for the parts of
// the bridge contract that the launcher's own commands cannot show on demand: events
// interleaved with replies in one order, and every event kind.
//
// Commands: test_echo (answers its arguments), test_env (the engine's settings in its
// environment now), test_fail (rejects), test_emit (from a thread of its own: two events,
// its reply, one more event; then, asked for, the other five kinds), win_close, win_drag,
// win_toggle_maximize, test_text_scale (sets the desktop's text scale to `scale`),
// test_dialogs (answers the dialog plan of VELLA_TEST_DIALOGS, or
// null without one, and answers each dialog the page opens by that plan, printing what
// the dialog shows as "testhost: dialog {json}").

#include "app/gui/window_mode.hpp"
#include "core/data_folder.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace vella::app::gui {
const AssetTable& fixture_ui_assets();
}

using nlohmann::json;
using namespace vella;

namespace {

// The dialog plan: one step for each dialog the page opens, in order. A step presses the
// button labelled "press", after typing "type" into the dialog's field when given, or
// closes the dialog like the window manager's close button ("close": true).
json g_plan = json::array();
std::size_t g_step = 0;

void collect(GtkWidget* w, json& out) {
  if (GTK_IS_BUTTON(w)) {
    const gchar* label = gtk_button_get_label(GTK_BUTTON(w));
    out["buttons"].push_back(label != nullptr ? label : "");
    return;
  }
  if (GTK_IS_LABEL(w)) out["texts"].push_back(gtk_label_get_text(GTK_LABEL(w)));
  if (GTK_IS_ENTRY(w)) out["entries"].push_back(gtk_entry_get_text(GTK_ENTRY(w)));
  if (GTK_IS_CONTAINER(w))
    gtk_container_forall(GTK_CONTAINER(w), [](GtkWidget* c, gpointer o) { collect(c, *static_cast<json*>(o)); }, &out);
}

GtkWidget* find_button(GtkWidget* w, const std::string& label) {
  if (GTK_IS_BUTTON(w)) {
    const gchar* l = gtk_button_get_label(GTK_BUTTON(w));
    return l != nullptr && label == l ? w : nullptr;
  }
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  struct Search { const std::string* label; GtkWidget* found; } search{&label, nullptr};
  gtk_container_forall(GTK_CONTAINER(w), [](GtkWidget* c, gpointer p) {
    auto* found = static_cast<Search*>(p);
    if (found->found == nullptr) found->found = find_button(c, *found->label);
  }, &search);
  return search.found;
}

void set_entry(GtkWidget* w, const std::string& text) {
  if (GTK_IS_ENTRY(w)) gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
  if (GTK_IS_CONTAINER(w))
    gtk_container_forall(GTK_CONTAINER(w), [](GtkWidget* c, gpointer t) { set_entry(c, *static_cast<std::string*>(t)); },
                         const_cast<std::string*>(&text));
}

// Runs on every widget that maps: a dialog is described, then answered once it is up.
gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GObject* obj = G_OBJECT(g_value_get_object(&params[0]));
  if (!GTK_IS_DIALOG(obj) || g_step >= g_plan.size()) return TRUE;
  GtkWindow* win = GTK_WINDOW(obj);
  GtkWindow* parent = gtk_window_get_transient_for(win);
  json seen = {{"title", gtk_window_get_title(win) ? gtk_window_get_title(win) : ""},
               {"modal", gtk_window_get_modal(win) != FALSE},
               {"parent", parent && gtk_window_get_title(parent) ? gtk_window_get_title(parent) : ""},
               {"buttons", json::array()}, {"texts", json::array()}, {"entries", json::array()}};
  collect(GTK_WIDGET(obj), seen);
  std::printf("testhost: dialog %s\n", seen.dump().c_str());
  std::fflush(stdout);
  auto* step = new json(g_plan[g_step++]);
  g_object_set_data_full(obj, "vella-step", step, [](gpointer p) { delete static_cast<json*>(p); });
  g_idle_add([](gpointer d) -> gboolean {
    GtkWidget* dialog = GTK_WIDGET(d);
    const json& answer = *static_cast<json*>(g_object_get_data(G_OBJECT(dialog), "vella-step"));
    if (answer.value("close", false)) {
      gtk_window_close(GTK_WINDOW(dialog));
    } else {
      if (answer.contains("type")) set_entry(dialog, answer["type"].get<std::string>());
      if (GtkWidget* b = find_button(dialog, answer.value("press", ""))) gtk_button_clicked(GTK_BUTTON(b));
    }
    g_object_unref(dialog);
    return G_SOURCE_REMOVE;
  }, g_object_ref(obj));
  return TRUE;
}

}  // namespace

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
    } else if (name == "test_env") {
      // What a process the launcher starts now would inherit of the engine's settings.
      json seen = json::object();
      for (const char* key : {"JSC_numberOfGCMarkers", "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "Malloc"}) {
        const char* v = std::getenv(key);
        seen[key] = v != nullptr ? json(v) : json(nullptr);
      }
      reply(seen);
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
    } else if (name == "test_dialogs") {
      const char* plan = std::getenv("VELLA_TEST_DIALOGS");
      if (plan == nullptr) {
        reply(nullptr);
        return true;
      }
      g_plan = json::parse(plan);
      g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
      reply(g_plan);
    } else if (name == "test_text_scale") {
      // The desktop's text scale changes while the window is open, as a settings daemon
      // would change it.
      const double scale = args.value("scale", 1.0);
      g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", static_cast<gint>(scale * 96 * 1024), nullptr);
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
