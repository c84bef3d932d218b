#pragma once
// Process start-up: picks console or window mode and answers the exit code.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vella::app {

// What start-up decided before handing over to a mode.
struct StartupConfig {
  std::vector<std::string> args;
  bool console_mode = false;
  // VELLA_API_URL when set and valid text (also when empty), else the built-in address.
  std::string api_base;
  // The running executable, when it can be found.
  std::optional<std::filesystem::path> exe_path;
};

// The window shell's entry; null when the launcher was built without it.
using WindowModeFn = int (*)(const StartupConfig&);

// True when some argument equals "--cli" or "--test" exactly.
bool wants_console_mode(const std::vector<std::string>& args);

StartupConfig read_startup_config(int argc, char** argv);

// Process entry. Console mode prints the banner and runs the self-test (exit 0);
// window mode calls `window_mode`, or fails with 101 when there is none.
int run(int argc, char** argv, WindowModeFn window_mode);

}  // namespace vella::app
