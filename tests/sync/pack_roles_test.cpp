// What a file of a pack is, as the fix a refusal offers says: what comes back after it is
// removed, and whether the game reads it; and where a pack folder's install root is.

#include "sync/pack_roles.hpp"

#include <gtest/gtest.h>

namespace vella::sync {
namespace {

using platform::FileFate;

TEST(PackRoles, WhatComesBackAfterARemoval) {
  struct Row {
    const char* rel;
    FileFate fate;
    bool game_reads;
  };
  const Row rows[] = {
      {"options.txt", FileFate::lost, true},
      {"./Options.TXT", FileFate::lost, true},  // named as on the system packs are made for
      {"saves/world/level.dat", FileFate::lost, true},
      {"screenshots", FileFate::lost, true},
      {"client.jar", FileFate::pack, true},
      {"libraries/org/lwjgl/lwjgl.jar", FileFate::pack, true},
      {"natives/liblwjgl.so", FileFate::pack, true},
      // Where the sync keeps switched-off files, under the name it gives them.
      {".optional_off/mods/opt.jar", FileFate::switched_off, false},
      {".optional_off", FileFate::switched_off, false},
      {".OPTIONAL_OFF/mods/opt.jar", FileFate::maybe_pack, true},
      {"mods/.optional_off/opt.jar", FileFate::maybe_pack, true},
      // The sync's lock, and a temporary file a write leaves beside its target anywhere.
      {".vq:sync.lock", FileFate::launcher, false},
      {"mods/.vq:3f9a.tmp", FileFate::launcher, false},
      // ... and under the names every disk can hold.
      {".vq-sync.lock", FileFate::launcher, false},
      {"mods/.vq-3f9a.tmp", FileFate::launcher, false},
      {"mods/fast.jar", FileFate::maybe_pack, true},
      {"config/options.txt", FileFate::maybe_pack, true},
      {"savesx/level.dat", FileFate::maybe_pack, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rel);
    const auto role = pack_file_role(row.rel);
    EXPECT_EQ(role.fate, row.fate);
    EXPECT_EQ(role.game_reads, row.game_reads);
    EXPECT_EQ(role.whole, std::filesystem::path());
  }
}

TEST(PackRoles, InstallRootOfAPackFolder) {
  EXPECT_EQ(pack_install_root("/home/p/games/techno"), "/home/p/games");
  EXPECT_EQ(pack_install_root("/home/p/games/techno/"), "/home/p/games");
  // The older layout keeps packs in "modes" under the install root.
  EXPECT_EQ(pack_install_root("/home/p/games/modes/techno"), "/home/p/games");
  const auto place = pack_refusal_place("/home/p/games");
  EXPECT_EQ(place.install_root, "/home/p/games");
  ASSERT_TRUE(place.kind);
  EXPECT_EQ(place.kind("saves/w").fate, FileFate::lost);
}

}  // namespace
}  // namespace vella::sync
