#include "app/startup.hpp"

#include <cstdio>

namespace vella::app {

bool wants_console_mode(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--cli" || a == "--test") return true;
  return false;
}

StartupConfig read_startup_config(int argc, char** argv) {
  StartupConfig c;
  for (int i = 0; i < argc; ++i) c.args.emplace_back(argv[i]);
  c.console_mode = wants_console_mode(c.args);
  return c;
}

int run(int argc, char** argv, WindowModeFn window_mode) {
  const StartupConfig config = read_startup_config(argc, argv);
  if (!config.console_mode) {
    if (window_mode) return window_mode(config);
    std::fputs("vellaquint launcher: built without the window shell; use --cli\n", stderr);
    return 101;
  }
  std::puts("vellaquint launcher: console mode not built yet");
  return 0;
}

}  // namespace vella::app
