#include "app/startup.hpp"

#include "app/self_test.hpp"
#include "app/system_info.hpp"
#include "core/console.hpp"
#include "core/data_folder.hpp"
#include "core/flags.hpp"
#include "net/rest_client.hpp"
#include "system/machine_id.hpp"
#include "upkeep/update_leftovers.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace vella::app {
namespace {

std::optional<std::filesystem::path> own_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

void print_banner(const std::string& api_base) {
  const std::string rule(50, '=');
  core::console_out(rule);
  core::console_out("        Vellaquint Launcher v0.0.62 (CLI)         ");
  core::console_out(rule);
  core::console_out("[launcher] API Server URL: " + api_base);
  core::console_out("[hwid] Machine HWID: " + sys::compute_machine_id());
  const SystemInfo info = read_system_info();
  core::console_line("system", "OS: {} ({}), CPU Cores: {}", info.os, info.arch, info.cpu_cores);
}

}  // namespace

bool wants_console_mode(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--cli") return true;
  for (const auto& a : args)
    if (a == "--test") return true;
  return false;
}

StartupConfig read_startup_config(int argc, char** argv) {
  StartupConfig c;
  c.exe_path = own_executable();
  for (int i = 0; i < argc; ++i) c.args.emplace_back(argv[i] ? argv[i] : "");
  c.console_mode = wants_console_mode(c.args);
  c.api_base = core::env_text("VELLA_API_URL").value_or(std::string(net::kBuiltinApiBase));
  return c;
}

int run(int argc, char** argv, WindowModeFn window_mode) {
  // A closed pipe on the other end of standard output must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  const StartupConfig config = read_startup_config(argc, argv);
  // First thing, and never waited for: tidy what an earlier self-update left behind.
  if (config.exe_path && !upkeep::start_update_leftovers_sweep(*config.exe_path)) return 101;

  if (config.console_mode) {
    core::console_logging.store(true);
    print_banner(config.api_base);
    run_self_test(config.api_base);
    std::fflush(stdout);
    return 0;
  }

  if (std::getenv("VELLA_DEBUG") != nullptr) core::console_logging.store(true);
  if (!window_mode) {
    std::fputs("error while running Vellaquint Launcher: this build has no window shell; start it with --cli\n",
               stderr);
    return 101;
  }
  return window_mode(config);
}

}  // namespace vella::app
