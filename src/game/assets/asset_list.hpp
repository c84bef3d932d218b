#pragma once
// The asset objects an index lists that are not on disk yet.

#include "core/json.hpp"
#include "platform/owned_folder.hpp"

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vella::game {

struct AssetObject {
  std::string hash;
  // The largest "size" the index gives the hash, each a non-negative whole number; 0
  // when one of its names gives none (any length will do). Only a bound on the body:
  // the SHA-1 decides.
  std::uint64_t size = 0;

  auto operator<=>(const AssetObject&) const = default;
};

// One element per hash the index's "objects" name, sorted by hash, for each whose file
// objects/{hash[0..2]}/{hash} in the assets folder is missing or has a length none of
// its non-zero sizes gives. Members whose "hash" is not 40 lower-case hex digits are
// skipped (they never become part of a path). A refusal of the folder rule on the way to
// an object, or of the object itself, is the error: never taken for a missing object.
// Blocking file work.
std::expected<std::vector<AssetObject>, std::string> list_missing_assets(const platform::OwnedFolder& assets,
                                                                        json::Value index);

}  // namespace vella::game
