#include "platform/linux/gui/gtk_desktop.hpp"

#include "core/console.hpp"
#include "platform/linux/gui/main_queue.hpp"

#include <gtk/gtk.h>

#include <future>

namespace vella::platform::gtk {
namespace {

std::optional<std::string> run_folder_dialog(const std::optional<std::string>& start) {
  // The labels come from GTK's own catalogue, so they follow the system's language.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, g_dgettext("gtk30", "_Cancel"),
      GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Select"), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  if (start && !start->empty())
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
  std::optional<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      // Bytes that are not valid text become U+FFFD.
      gchar* display = g_filename_display_name(name);
      chosen = display;
      g_free(display);
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

}  // namespace

bool GtkDesktop::launch_link_handler(const std::string& url) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GError* error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib reaps the child itself; its exit is never looked at.
  const gboolean ok = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                    nullptr, &error);
  if (!ok) {
    core::console_error_line("shell", "cannot start xdg-open: {}", error ? error->message : "?");
    if (error) g_error_free(error);
  }
  return ok != FALSE;
}

std::optional<std::string> GtkDesktop::pick_folder(const std::optional<std::string>& start) {
  if (on_main_thread()) return run_folder_dialog(start);
  // Not through the FIFO: the dialog's own loop must not hold replies and events back.
  struct Call {
    std::optional<std::string> start;
    std::promise<std::optional<std::string>> result;
  };
  Call call{start, {}};
  auto future = call.result.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->result.set_value(run_folder_dialog(c->start));
        return G_SOURCE_REMOVE;
      },
      &call);
  return future.get();
}

}  // namespace vella::platform::gtk
