#include "app/startup.hpp"

#include <cstdio>

namespace vella::app {

int run(int, char**) {
  std::puts("vellaquint launcher: not built yet");
  return 0;
}

}  // namespace vella::app
