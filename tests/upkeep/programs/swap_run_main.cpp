// One swap of a launcher for a new build in a process of its own, so a test can kill it
// at a pause point: swap-run <launcher> <new build> <pid>.

#include "platform/self_update.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const auto r = vella::platform::swap_in_update(argv[1], argv[2], std::stoi(argv[3]));
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}
