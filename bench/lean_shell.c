// The engine's floor for window start-up: the least a WebKitGTK window can do to show a
// page that talks to its host. One window of the launcher's size, one message handler,
// software drawing, a one-line page whose script posts one message. The window bench
// races it against the launcher; it is never installed.
//
//   lean_shell [--scheme] [--transparent] [--poll]
//
// Each option adds one of the launcher's arrangements, to show what it costs:
// --scheme serves the page through a custom scheme on a web context with its own data
// folders; --transparent gives the window a visual with alpha and a clear page background.
// --poll is the engine's floor for an idle signed-in window (bench/idle_cost.py): the page
// asks its host every 10 s for online counts, which change each time, and puts them into one
// text node, and every 30 s for a state that never changes. It prints
// "VELLA-E2E {"key":"finished",...}" at its first poll page call and "[call] in
// catalog_online <µs>" at each count poll, as the driven launcher does.
// With VELLA_STARTUP_TRACE set it prints the launcher's marks, in the launcher's format:
// "[startup] <mark> <CLOCK_MONOTONIC µs>" on standard error.

#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const char kPage[] =
    "<!doctype html><html><body>lean<script>"
    "window.webkit.messageHandlers.lean.postMessage('ready')</script></body></html>";

static const char kPollPage[] =
    "<!doctype html><html><body style=\"margin:0;background:#0b0c10;color:#eee;font:14px sans-serif\">"
    "<p style=\"margin:40px\">online <span id=\"c\">-</span></p><script>"
    "var h = window.webkit.messageHandlers.leanpoll;"
    "function ask(what, show) {"
    "  h.postMessage(what).then(function () {}, function (e) {"
    "    if (!show) return;"
    "    var c = document.getElementById('c');"
    "    if (c.firstChild.data !== e.message) c.replaceChild(document.createTextNode(e.message), c.firstChild);"
    "  });"
    "}"
    "ask('ready', false);"
    "setInterval(function () { ask('online', true); }, 10000);"
    "setInterval(function () { ask('state', false); }, 30000);"
    "</script></body></html>";

static int tracing;
static int polling;

static void mark(const char* name) {
  if (!tracing) return;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char line[128];
  int n = snprintf(line, sizeof line, "[startup] %s %lld\n", name,
                   (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000);
  if (n > 0 && write(2, line, (size_t)n) < 0) return;
}

static void on_message(WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer u) {
  (void)m, (void)r, (void)u;
  static int seen;
  if (!seen) mark("first page call");
  seen = 1;
}

// The poll page's calls, answered at once: the reply's message text carries the answer,
// as the launcher's replies do, so no script value is made on this side.
static gboolean on_poll(WebKitUserContentManager* m, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer u) {
  (void)m, (void)u;
  static unsigned round;
  char* what = jsc_value_to_string(value);
  char text[96];
  if (strcmp(what, "ready") == 0) {
    printf("VELLA-E2E {\"key\":\"finished\",\"value\":{}}\n");
    snprintf(text, sizeof text, "ready");
  } else if (strcmp(what, "online") == 0) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    printf("[call] in catalog_online %lld\n", (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000);
    ++round;
    snprintf(text, sizeof text, "%u/200 %u/150 %u/100 %u/250 %u/50", 37 + round % 7, 112 + round % 5,
             54 + round % 3, 180 + round % 11, 10 + round % 4);
  } else {
    snprintf(text, sizeof text, "{\"changed\":false}");
  }
  fflush(stdout);
  g_free(what);
  webkit_script_message_reply_return_error_message(reply, text);
  return TRUE;
}

static void on_load_changed(WebKitWebView* v, WebKitLoadEvent event, gpointer u) {
  (void)v, (void)u;
  if (event == WEBKIT_LOAD_COMMITTED) mark("load committed");
  if (event == WEBKIT_LOAD_FINISHED) mark("load finished");
}

static void on_scheme(WebKitURISchemeRequest* request, gpointer u) {
  (void)u;
  mark("served /index.html");
  const char* page = polling ? kPollPage : kPage;
  const gssize size = (gssize)strlen(page);
  GInputStream* stream = g_memory_input_stream_new_from_data(page, size, NULL);
  webkit_uri_scheme_request_finish(request, stream, size, "text/html");
  g_object_unref(stream);
}

int main(int argc, char** argv) {
  tracing = getenv("VELLA_STARTUP_TRACE") != NULL;
  mark("main");
  int scheme = 0, transparent = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--scheme") == 0) scheme = 1;
    else if (strcmp(argv[i], "--transparent") == 0) transparent = 1;
    else if (strcmp(argv[i], "--poll") == 0) polling = 1;
    else return 2;
  }
  // As the launcher does: no GL for GTK's visuals; the page is drawn in software.
  setenv("GDK_GL", "disable", 0);
  if (!gtk_init_check(NULL, NULL)) return 1;
  unsetenv("GDK_GL");
  mark("gtk ready");

  WebKitWebContext* context = NULL;
  if (scheme) {
    // The bench gives each run a fresh APPDATA and removes it afterwards.
    const char* base = getenv("APPDATA");
    char* dir = g_build_filename(base ? base : g_get_tmp_dir(), "lean-shell", NULL);
    char* cache = g_build_filename(dir, "cache", NULL);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dir, "base-cache-directory", cache, NULL);
    g_free(cache);
    g_free(dir);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, "lean", on_scheme, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "lean");
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::lean", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "lean");
  if (polling) {
    g_signal_connect(content, "script-message-with-reply-received::leanpoll", G_CALLBACK(on_poll), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "leanpoll", NULL);
  }
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, NULL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                            "settings", settings, context ? "web-context" : NULL,
                                            context, NULL));
  g_object_unref(settings);
  g_object_unref(content);
  if (context) g_object_unref(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  mark("web view made");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  if (transparent) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (rgba) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    const GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  if (scheme)
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "lean://page/index.html");
  else
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), polling ? kPollPage : kPage, "about:blank");
  mark("page requested");
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  mark("window shown");
  gtk_main();
  return 0;
}
