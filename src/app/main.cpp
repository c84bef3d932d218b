#include "app/startup.hpp"
#include "core/startup_trace.hpp"

#ifdef VELLA_HAVE_GUI
#include "app/window_mode.hpp"
#endif

int main(int argc, char** argv) {
  vella::core::startup_mark("main");
#ifdef VELLA_HAVE_GUI
  return vella::app::run(argc, argv, &vella::app::run_window_mode);
#else
  return vella::app::run(argc, argv, nullptr);
#endif
}
