#pragma once
// Window mode over a given table of embedded files (the launcher's own page, or a test
// page in the end-to-end tests).

#include "app/gui/app_context.hpp"
#include "app/gui/assets.hpp"
#include "app/startup.hpp"
#include "platform/web_shell.hpp"

#include <filesystem>

namespace vella::app::gui {

// Builds AppCore and the application context (on a thread with an 8 MiB stack), opens
// the window and runs its event loop. 0 once the window has closed; 101 when start-up
// fails.
int run_window_mode_with(const StartupConfig& config, const AssetTable& assets);

// The shell's settings for the context's window; the web view keeps its data in
// `data_dir`/webview, or nowhere when `data_dir` is empty.
platform::WebShellConfig make_shell_config(const AppContext& ctx, const std::filesystem::path& data_dir);

// The launcher's own page, generated from ui/ at build time.
const AssetTable& embedded_ui_assets();

}  // namespace vella::app::gui
