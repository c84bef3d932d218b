// One import of a game folder in a process of its own, so a test can kill it
// mid-copy or watch it from outside: import-run <source> <destination> [remove-old].
// With "remove-old", a transfer without error lines is followed by the removal of the
// old roots, as the command does.

#include "upkeep/legacy_move.hpp"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "remove-old") == 0)) return 2;
  const auto errors = vella::upkeep::transfer_legacy_files(nullptr, argv[1], argv[2]);
  for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
  if (!errors.empty()) return 1;
  if (argc == 4) {
    const auto at = vella::upkeep::legacy_locations();
    if (!at) return 3;
    const auto removal = vella::upkeep::remove_old_roots(*at, argv[2]);
    if (!removal.failed.empty()) return 4;
  }
  return 0;
}
