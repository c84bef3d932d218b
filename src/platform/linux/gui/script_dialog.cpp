#include "platform/linux/gui/script_dialog.hpp"

#include <gtk/gtk.h>

namespace vella::platform::gtk {
namespace {

// The page speaks Russian; its own dialogs use these words.
constexpr const char* kCancel = "Отмена";
constexpr const char* kOk = "OK";

// One open dialog: the page waits for it until `on_destroy` closes the script dialog.
struct OpenDialog {
  WebKitScriptDialog* script;
  GtkEntry* entry;  // the prompt's field, else null
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  const bool ok = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open->script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->script, ok);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Without a text the prompt answers null, as a cancelled prompt does.
      if (ok) webkit_script_dialog_prompt_set_text(open->script, gtk_entry_get_text(open->entry));
      break;
    default:
      break;
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Every way the dialog ends comes here: a button, Escape, the close button, or the
// launcher's window going away with it. The page gets its answer once.
void on_destroy(GtkWidget*, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  webkit_script_dialog_close(open->script);
  webkit_script_dialog_unref(open->script);
  delete open;
}

}  // namespace

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* script, gpointer owner) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM &&
      type != WEBKIT_SCRIPT_DIALOG_PROMPT)
    return FALSE;
  GtkWindow* parent = GTK_WINDOW(owner);
  GtkWidget* dialog = gtk_dialog_new();
  GtkWindow* win = GTK_WINDOW(dialog);
  gtk_window_set_title(win, gtk_window_get_title(parent));
  gtk_window_set_transient_for(win, parent);
  gtk_window_set_modal(win, TRUE);
  gtk_window_set_destroy_with_parent(win, TRUE);
  gtk_window_set_resizable(win, FALSE);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER_ON_PARENT);

  GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_set_spacing(GTK_BOX(box), 12);
  GtkWidget* text = gtk_label_new(webkit_script_dialog_get_message(script));
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  GtkEntry* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = GTK_ENTRY(gtk_entry_new());
    gtk_entry_set_text(entry, webkit_script_dialog_prompt_get_default_text(script));
    gtk_entry_set_activates_default(entry, TRUE);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(entry), FALSE, FALSE, 0);
  }
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(dialog), kCancel, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kOk, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  auto* open = new OpenDialog{webkit_script_dialog_ref(script), entry};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), open);
  gtk_widget_show_all(dialog);
  if (entry != nullptr) gtk_widget_grab_focus(GTK_WIDGET(entry));
  return TRUE;
}

}  // namespace vella::platform::gtk
