#pragma once
// The asset objects an index lists that are not on disk yet.

#include "core/json.hpp"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vella::game {

struct AssetObject {
  std::string hash;
  // The index's "size" when it is a non-negative whole number, else 0 (any length will do).
  std::uint64_t size = 0;

  auto operator<=>(const AssetObject&) const = default;
};

// Every member of the index's "objects" whose file objects_dir/{hash[0..2]}/{hash} is
// missing, or whose length differs from a non-zero size. Members whose "hash" is not
// 40 lower-case hex digits are skipped (they never become part of a path). Order is
// the index's; blocking file work.
std::vector<AssetObject> list_missing_assets(std::filesystem::path objects_dir, json::Value index);

// Sorted by hash, one element per hash (the largest size stays).
void sort_unique_by_hash(std::vector<AssetObject>& list);

}  // namespace vella::game
