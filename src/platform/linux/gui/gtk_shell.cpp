// The window shell on GTK 3 and WebKitGTK 4.1: the frameless window, the page's custom
// scheme served from the embedded files, the origin-checked command bridge and events.

#include "core/console.hpp"
#include "core/json.hpp"
#include "core/startup_trace.hpp"
#include "platform/linux/gui/gtk_desktop.hpp"
#include "platform/linux/gui/gtk_window.hpp"
#include "platform/linux/gui/main_queue.hpp"
#include "platform/linux/gui/script_dialog.hpp"
#include "platform/web_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace vella::platform::gtk {
namespace {

using nlohmann::json;

std::string dump(const json& value) {
  // Text the back end made is UTF-8 by contract; a stray bad byte must not throw here.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
}

// One page call waiting for its answer. Its WebKit object is touched, and released, on
// the event-loop thread only.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  std::atomic<bool> answered{false};

  void release() {
    if (reply != nullptr) webkit_script_message_reply_unref(reply);
    reply = nullptr;
  }
  ~PendingReply() {
    if (reply == nullptr) return;
    if (on_main_thread()) {
      release();
    } else {
      post_to_main([r = reply] { webkit_script_message_reply_unref(r); });
    }
  }
};

class GtkShell final : public WebShell, public AppHandle {
 public:
  explicit GtkShell(WebShellConfig config)
      : config_(std::move(config)),
        origin_(config_.scheme + "://" + config_.host + "/"),
        window_(config_.label) {}

  ~GtkShell() override = default;

  std::expected<void, std::string> build();

  AppHandle& app() override { return *this; }
  Desktop& desktop() override { return desktop_; }
  void set_command_handler(CommandHandler handler) override { handler_ = std::move(handler); }
  std::expected<void, std::string> run() override;

  void emit(std::string_view event, const json& payload) override;
  std::vector<Window*> windows() override { return {&window_}; }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                        gpointer);
  static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer);
  static void on_destroy(GtkWidget*, gpointer self);

  bool is_own_uri(const char* uri) const {
    return uri != nullptr && std::string_view(uri).starts_with(origin_);
  }
  void handle_call(const std::string& text, const std::shared_ptr<PendingReply>& pending);
  void answer(const std::shared_ptr<PendingReply>& pending, CommandResult result, std::string_view name = {});

  WebShellConfig config_;
  std::string origin_;
  GtkMainWindow window_;
  GtkDesktop desktop_;
  CommandHandler handler_;
  GtkWidget* gtk_window_ = nullptr;
  WebKitWebView* view_ = nullptr;  // event-loop thread only; null once destroyed
  bool first_call_seen_ = false;
};

// WebKit zooms the whole page by the desktop's text scale (the screen's resolution over
// 96 dpi, which GDK_DPI_SCALE and Xft.dpi set), at start and at every change of it; its
// zoom level multiplies that scale. The page is laid out for the window's own size and
// never scrolls, so a zoomed page is cut: it keeps zoom 1 (the window itself already
// follows the display's scale).
void keep_page_unzoomed(WebKitWebView* view) {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(view));
  const double dpi = screen != nullptr ? gdk_screen_get_resolution(screen) : -1;
  const double text_scale = dpi > 0 ? dpi / 96.0 : 1.0;
  webkit_web_view_set_zoom_level(view, 1.0 / text_scale);
}

std::expected<void, std::string> GtkShell::build() {
  // GTK sets up OpenGL for its visuals at start, loading the system's GL driver; nothing
  // in this window draws with it (the page is drawn in software). GDK reads the switch
  // only here, so it is taken back at once and no child sees it.
  const bool gl_chosen = std::getenv("GDK_GL") != nullptr;
  if (!gl_chosen) ::setenv("GDK_GL", "disable", 0);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (!gl_chosen) ::unsetenv("GDK_GL");
  if (!opened) return std::unexpected(std::string("cannot open display"));
  // The engine's own settings, set before any web process starts, which inherits them; a
  // value given stays. Each one cut the cost of this page at rest, answering a poll every
  // few seconds:
  // - The script engine marks its heap with helper threads, started anew after each idle
  //   spell: they were most of the web process's wake-ups and a quarter of its CPU. One
  //   marker does this small heap's work alone.
  // - The engine's memory watch reads the system's memory every 5 s in this process and,
  //   with a ceiling, made the web process drop and rebuild its caches once a minute:
  //   about a fifth of the idle CPU, for 6-12 MB of the web process's memory at rest.
  // - The engine's own allocator hands free pages back from a thread of its own, and each
  //   hand-back makes every core the process ran on forget its mappings: about a sixth
  //   of the idle CPU. The C library's allocator keeps the page at about the same size.
  //   (Its script heap then loses the engine's hardening against hostile pages; this
  //   view shows only the launcher's own page, from its own origin.)
  std::vector<const char*> engine_settings;
  for (const char* name : {"JSC_numberOfGCMarkers", "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "Malloc"}) {
    if (std::getenv(name) != nullptr) continue;
    ::setenv(name, "1", 0);
    engine_settings.push_back(name);
  }
  core::startup_mark("gtk ready");
  mark_main_thread();
  if (!config_.program_name.empty()) {
    // The desktop entry of the same name gives the window its icon and name where the
    // shell looks them up by app id (Wayland) or by WM_CLASS (X11): both parts say it.
    g_set_prgname(config_.program_name.c_str());
    gdk_set_program_class(config_.program_name.c_str());
  }
  g_set_application_name(config_.title.c_str());

  // Local storage and caches live in the launcher's data folder, private to the user.
  WebKitWebsiteDataManager* data = nullptr;
  if (config_.web_data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    make_private_dir(config_.web_data_dir);
    make_private_dir(config_.web_data_dir / "cache");
    data = webkit_website_data_manager_new("base-data-directory", config_.web_data_dir.c_str(),
                                           "base-cache-directory", (config_.web_data_dir / "cache").c_str(), nullptr);
  }
  WebKitWebContext* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, config_.scheme.c_str(), on_scheme_request, this,
                                         nullptr);
  // Secure, so the page is a secure context (clipboard); CORS-enabled for its own fetches.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, config_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config_.scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string pattern = origin_ + "*";
  const gchar* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      config_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, config_.bridge_handler.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + config_.bridge_handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "javascript-can-open-windows-automatically", FALSE,
      "enable-developer-extras", config_.developer_tools ? TRUE : FALSE,
      "enable-write-console-messages-to-stdout", config_.page_console_to_stdout ? TRUE : FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "default-charset", "utf-8",
      // One light page: drawing it without the GPU compositor starts faster and saves
      // about a quarter of the web process's memory.
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  // The page plays no media, draws no canvas and keeps no database: what it never uses
  // is not set up for it.
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_capabilities(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
  webkit_settings_set_enable_fullscreen(settings, FALSE);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, "settings", settings,
                                       nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  keep_page_unzoomed(view_);
  // After the engine has applied the new scale.
  g_signal_connect_object(gtk_settings_get_default(), "notify::gtk-xft-dpi",
                          G_CALLBACK(+[](GObject*, GParamSpec*, gpointer view) {
                            keep_page_unzoomed(WEBKIT_WEB_VIEW(view));
                          }),
                          view_, G_CONNECT_AFTER);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "authenticate", G_CALLBACK(on_authenticate), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(on_destroy), this);
  core::startup_mark("web view made");

  gtk_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(gtk_window_);
  gtk_window_set_title(win, config_.title.c_str());
  gtk_window_set_default_size(win, config_.width, config_.height);
  GdkGeometry geometry{};
  geometry.min_width = config_.min_width;
  geometry.min_height = config_.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(win, config_.frameless ? FALSE : TRUE);
  if (config_.transparent) {
    // What the page leaves transparent shows the desktop where a compositor runs.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(gtk_window_)))
      gtk_widget_set_visual(gtk_window_, rgba);
    gtk_widget_set_app_paintable(gtk_window_, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  if (config_.icon_size > 0 &&
      config_.icon_rgba.size() == static_cast<std::size_t>(config_.icon_size * config_.icon_size * 4)) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(config_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               config_.icon_size, config_.icon_size,
                                               config_.icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(win, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(gtk_window_), GTK_WIDGET(view_));
  window_.attach(win, GTK_WIDGET(view_));
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), gtk_window_);
  // With its one window gone the launcher has nothing left to do.
  g_signal_connect(gtk_window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }),
                   nullptr);

  // Loading here lets WebKit start its helper processes while the caller sets up and the
  // window maps; the page's calls wait for run()'s event loop. The engine's processes start
  // now, with its settings: a game, a browser or a folder window opened later is not one
  // of them. Taken back before the caller starts any thread that reads the environment.
  std::string start = config_.start_path;
  if (start.starts_with('/')) start.erase(0, 1);
  webkit_web_view_load_uri(view_, (origin_ + start).c_str());
  for (const char* name : engine_settings) ::unsetenv(name);
  core::startup_mark("page requested");
  return {};
}

std::expected<void, std::string> GtkShell::run() {
  if (!handler_) return std::unexpected(std::string("no command handler"));
  gtk_widget_show_all(gtk_window_);
  gtk_window_present(GTK_WINDOW(gtk_window_));
  core::startup_mark("window shown");
  gtk_main();
  return {};
}

void GtkShell::emit(std::string_view event, const json& payload) {
  // Both texts travel as JSON string literals, so no payload can change the script.
  std::string script = "window.__VELLA_BRIDGE__&&window.__VELLA_BRIDGE__.__emit(" +
                       dump(json(std::string(event))) + "," + dump(json(dump(payload))) + ");";
  post_to_main([this, script = std::move(script)] {
    if (view_ == nullptr || !is_own_uri(webkit_web_view_get_uri(view_))) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Other hosts of the scheme are other origins: they get nothing.
  if (!shell->is_own_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  core::startup_mark(std::string("served ") + (path != nullptr ? path : "/"));
  WebResource res = shell->config_.serve(path != nullptr ? path : "/");
  if (!res.found) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are the executable's own constant data: no copy, nothing to free.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      res.bytes.data(), static_cast<gssize>(res.bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(res.bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, res.mime.c_str());
  if (res.content_security_policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                res.content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  auto pending = std::make_shared<PendingReply>();
  pending->reply = webkit_script_message_reply_ref(reply);

  // Only our own page may call commands; any other document gets a refusal.
  if (shell->view_ == nullptr || !shell->is_own_uri(webkit_web_view_get_uri(shell->view_))) {
    shell->answer(pending, std::unexpected(std::string("calls are accepted only from the launcher's page")));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    shell->answer(pending, std::unexpected(std::string("malformed bridge message")));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  std::string message = text != nullptr ? text : "";
  g_free(text);
  shell->handle_call(message, pending);
  return TRUE;
}

void GtkShell::handle_call(const std::string& text, const std::shared_ptr<PendingReply>& pending) {
  // The strict reader bounds the nesting: a message too deep or not JSON is not run.
  auto parsed = vella::json::parse(text, vella::json::Duplicates::KeepLast, vella::json::kListValues);
  if (!parsed) {
    answer(pending, std::unexpected(std::string("malformed bridge message")));
    return;
  }
  json message = std::move(*parsed);
  if (!message.is_array() || message.size() != 2 || !message[0].is_string()) {
    answer(pending, std::unexpected(std::string("malformed bridge message")));
    return;
  }
  const std::string name = message[0].get<std::string>();
  json args = message[1].is_null() ? json::object() : std::move(message[1]);
  if (!first_call_seen_) {
    first_call_seen_ = true;
    core::startup_mark("first page call");
    core::console_line("window", "first page call: {}", name);
  }
  core::call_mark("in", name);
  ReplyFn reply = [this, pending, name](CommandResult result) { answer(pending, std::move(result), name); };
  try {
    if (!handler_(name, args, &window_, reply))
      answer(pending, std::unexpected("Command " + name + " not found"));
  } catch (const std::exception& e) {
    answer(pending, std::unexpected(std::string(e.what())));
  }
}

void GtkShell::answer(const std::shared_ptr<PendingReply>& pending, CommandResult result,
                      std::string_view name) {
  if (pending->answered.exchange(true)) return;  // exactly once
  core::call_mark("done", name);
  json envelope = result ? json{{"ok", true}, {"value", std::move(*result)}}
                         : json{{"ok", false}, {"error", result.error()}};
  // Through the FIFO even on the event-loop thread, so an answer never overtakes an
  // event that was made before it.
  post_to_main([this, pending, text = dump(envelope), name = std::string(name)] {
    core::call_mark("out", name);
    // Every answer, value or error, goes back as the reply's message text, which needs
    // no JavaScript value: making one takes an engine context, and a context held beside
    // WebKit's own (which it drops when idle) crashed this process inside the engine
    // under load. The page's bridge reads the envelope from the rejection.
    webkit_script_message_reply_return_error_message(pending->reply, text.c_str());
    pending->release();
    // WebKit settles the page's promise outside any script, so its callbacks would wait
    // for the next script to end, after a later event's handlers. An empty script right
    // behind the answer runs them in order.
    if (view_ != nullptr)
      webkit_web_view_evaluate_javascript(view_, "void 0", -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
  });
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The view never leaves the page's origin: outside links go through shell_open_link,
      // and a dropped file must not replace the page.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (shell->is_own_uri(uri)) return FALSE;
      core::console_line("window", "navigation refused: {}", uri != nullptr ? uri : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no second window, ever
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static constexpr const char* kMarks[] = {"load started", "load redirected", "load committed",
                                           "load finished"};
  if (event >= 0 && event < 4) core::startup_mark(kMarks[event]);
  if (event == WEBKIT_LOAD_FINISHED)
    core::console_line("window", "page loaded: {}", webkit_web_view_get_uri(view));
}

void GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                         gpointer) {
  // A frameless window with a dead page could not even be closed: load the page again.
  core::console_error_line("window", "web process ended; reloading the page");
  webkit_web_view_reload(view);
}

gboolean GtkShell::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
  // The page needs no HTTP authentication of its own; a proxy or server asking for one
  // (for the web font, say) must not get the engine's password dialog over the sign-in
  // form. Cancelled, the load fails as an unreachable one does and the page falls back.
  const bool proxy = webkit_authentication_request_is_for_proxy(request);
  const char* host = webkit_authentication_request_get_host(request);
  core::console_line("window", "{} authentication for {} refused", proxy ? "proxy" : "HTTP",
                     host != nullptr ? host : "");
  webkit_authentication_request_cancel(request);
  return TRUE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer self) { static_cast<GtkShell*>(self)->view_ = nullptr; }

}  // namespace
}  // namespace vella::platform::gtk

namespace vella::platform {

std::expected<std::unique_ptr<WebShell>, std::string> make_web_shell(WebShellConfig config) {
  auto shell = std::make_unique<gtk::GtkShell>(std::move(config));
  if (auto built = shell->build(); !built) return std::unexpected(built.error());
  return shell;
}

}  // namespace vella::platform
