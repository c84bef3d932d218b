// One import of a game folder in a process of its own, so a test can kill it
// mid-copy: import-run <source> <destination>.

#include "upkeep/legacy_move.hpp"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto errors = vella::upkeep::transfer_legacy_files(nullptr, argv[1], argv[2]);
  for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
  return errors.empty() ? 0 : 1;
}
