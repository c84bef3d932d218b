#include "app/gui/window_mode.hpp"

#include "app/gui/app_context.hpp"
#include "core/app_core.hpp"
#include "core/console.hpp"
#include "core/data_folder.hpp"
#include "core/flags.hpp"
#include "core/startup_trace.hpp"
#include "ipc/dispatch_context.hpp"
#include "ipc/dispatcher.hpp"
#include "platform/web_shell.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <future>
#include <string>

namespace vella::app::gui {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Runs `work` on a new thread with the given stack and waits for it; false when the
// thread cannot be started.
bool run_on_thread_with_stack(std::size_t stack, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool sized = pthread_attr_setstacksize(&attr, stack) == 0;
  pthread_t thread;
  auto entry = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const bool started =
      sized && pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace

platform::WebShellConfig make_shell_config(const AppContext& ctx, const std::filesystem::path& data_dir) {
  const WindowSettings& w = ctx.windows.front();
  platform::WebShellConfig c;
  c.label = w.label;
  c.title = w.title;
  c.program_name = ctx.identity.package_name;
  c.width = w.width;
  c.height = w.height;
  c.min_width = w.min_width;
  c.min_height = w.min_height;
  c.frameless = w.frameless;
  c.transparent = w.transparent;
  c.icon_rgba.assign(ctx.icon.begin(), ctx.icon.end());
  c.icon_size = kIconSize;
  c.scheme = std::string(kPageScheme);
  c.host = std::string(kPageHost);
  c.start_path = "/" + w.start_page;
  c.bridge_script = ctx.bridge_script;
  c.bridge_handler = std::string(kBridgeHandler);
  if (!data_dir.empty()) c.web_data_dir = data_dir / "webview";
  // VELLA_DEBUG: the page's console goes to standard output and the inspector opens.
  const bool debug = core::console_logging.load();
  c.developer_tools = debug;
  c.page_console_to_stdout = debug;
  const AssetTable* assets = ctx.assets;
  c.serve = [assets](std::string_view path) {
    ServedAsset s = serve(*assets, path);
    platform::WebResource r;
    if (s.file == nullptr) return r;
    r.found = true;
    r.bytes = s.file->bytes;
    r.mime = std::move(s.mime);
    r.content_security_policy = std::move(s.content_security_policy);
    return r;
  };
  return c;
}

int run_window_mode_with(const StartupConfig& config, const AssetTable& assets) {
  core::startup_mark("window mode");
  // The data folder is made before the web view makes its own folder inside it, so that
  // one never creates it with other rights.
  // The engine's own storage (the page's local storage, its caches) is kept only in a
  // folder judged the player's; else it lives in memory for this run.
  std::filesystem::path data_dir = core::data_folder();
  if (auto problem = core::ensure_data_folder(data_dir)) {
    core::console_error_line("launcher", "{}", problem->text());
    data_dir.clear();
  } else if (core::ensure_data_folder(data_dir / "webview") || core::ensure_data_folder(data_dir / "webview" / "cache")) {
    data_dir.clear();
  }

  std::optional<AppContext> context;
  std::string context_error;
  const bool ran = run_on_thread_with_stack(kContextStack, [&] {
    try {
      context = build_app_context(assets);
    } catch (const std::exception& e) {
      context_error = e.what();
    }
  });
  if (!ran) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return 101;
  }
  if (!context) {
    core::console_error_line("window", "the generated application context failed during its creation: {}",
                             context_error);
    return 101;
  }

  core::startup_mark("context built");
  auto shell = platform::make_web_shell(make_shell_config(*context, data_dir));
  if (!shell) {
    std::fprintf(stderr, "error while running Vellaquint Launcher: %s\n", shell.error().c_str());
    return 101;
  }
  // The core (prefs, mirror cache, API client, machine identifier) is built while the web
  // process starts and the page loads: nothing before the page's first command needs it.
  // It starts only now, after GTK has set itself up, so nothing reads the environment
  // while that is changed.
  std::shared_future<core::CoreHandle> core_built =
      std::async(std::launch::async, [api_base = config.api_base] {
        core::CoreHandle handle = core::make_core_handle(core::build_app_core(api_base));
        core::startup_mark("core built");
        return handle;
      }).share();
  // Task threads may still hold the shell and the dispatch context when the window has
  // closed; both live until the process ends, as the core does.
  platform::WebShell* app = shell->release();
  auto* dispatch = new ipc::DispatchContext;
  dispatch->app = &app->app();
  dispatch->desktop = &app->desktop();
  // Calls arrive on the event-loop thread only: the first one takes the core (waiting for
  // it in the unlikely case it is not built yet) before any command can start a task.
  app->set_command_handler([dispatch, core_built](std::string_view name, const nlohmann::json& args,
                                                  platform::Window* window, ipc::ReplyFn reply) {
    if (!dispatch->core) dispatch->core = core_built.get();
    return ipc::dispatch_command(*dispatch, name, args, window, std::move(reply));
  });
  if (auto done = app->run(); !done) {
    std::fprintf(stderr, "error while running Vellaquint Launcher: %s\n", done.error().c_str());
    return 101;
  }
  // The window is gone, so the application has ended. Command tasks may still be
  // running on their own threads; end the process here rather than tear the program's
  // statics down under them.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace vella::app::gui
