#pragma once
// The download-mirror table and the records around it. Plain data: the mirror-table
// module (net/mirror_*.hpp) owns the operations on it.

#include "core/clock.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vella::net {

// One known download location; `url` is always in normalised form and is the key.
struct MirrorEntry {
  std::string url;
  std::string name;
  std::string country;
  std::string zone;
  // Named by the network's own mirror list (or its cache), not only by the player's
  // environment; such a mirror may be given the account's token.
  bool listed_by_network = false;
};

// The automatically chosen mirror and the time of the probe that chose it; set,
// replaced and cleared as one.
struct AutoChoice {
  std::string url;
  core::MonoTime probed_at;
};

struct MirrorState {
  // The API base given at start-up, normalised; fixed for the life of the process.
  std::string primary_url;
  // The known locations in order; the first one is always the primary.
  std::vector<MirrorEntry> mirrors;
  // API addresses that may also be asked for the mirror list, normalised.
  std::vector<std::string> api_bases;
  std::optional<AutoChoice> auto_choice;
  // "mirrors.json" in the data folder.
  std::optional<std::filesystem::path> cache_path;
  // When a mirror list was last fetched and accepted.
  std::optional<core::MonoTime> refreshed_at;
};

// One probed mirror as the page sees it.
struct MirrorStatus {
  std::string url;
  std::string name;
  std::string country;
  std::string region;
  bool primary = false;
  bool online = false;
  std::optional<std::uint64_t> rtt_ms;
};

}  // namespace vella::net
