#pragma once
// The page's alert, confirm and prompt as the launcher's own dialogs: modal to its
// window, under its title, with buttons in the page's language.

#include <webkit2/webkit2.h>

namespace vella::platform::gtk {

// WebKit's "script-dialog" handler; `owner` is the GtkWindow the dialogs belong to.
// Alerts, confirmations and prompts get our dialog; anything else is left to WebKit.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer owner);

}  // namespace vella::platform::gtk
