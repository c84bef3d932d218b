#pragma once
// The plan of one Play run: what to download, delete, switch off and switch back on,
// from the build manifest and the pack folder's fingerprint.

#include "core/json.hpp"
#include "sync/build_manifest.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vella::sync {

struct FetchItem {
  std::string path;  // normal form
  std::string sha256;  // as the manifest gives it, "" when absent
  std::uint64_t size = 0;
  std::string url;
};

struct BuildPlan {
  std::vector<FetchItem> download;  // manifest order
  std::vector<std::string> remove;  // the "delete" list, in the order of the local keys
  std::vector<std::string> disable;  // manifest order
  std::vector<std::string> restore;  // manifest order
};

// What the page sends beside the pack id and the token.
struct PlanInputs {
  std::map<std::string, std::string> known_hashes;  // the fingerprint
  std::vector<std::string> checked_paths;
  std::vector<std::string> enabled_optional;
  std::vector<std::string> force_update;
};

BuildPlan plan_build(const BuildManifest& manifest, const PlanInputs& in);

// {"h", "p", "path", "sha256", "size", "url"}; the item's texts move into the reply.
json::Value fetch_item_json(FetchItem&& item);
// {"delete", "disable", "download", "restore"}. Takes the plan apart as it goes, so a
// plan of a hundred thousand files is not held twice.
json::Value build_plan_json(BuildPlan plan);

}  // namespace vella::sync
