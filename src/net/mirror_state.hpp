#pragma once
// The download-mirror table's records, and the record of a probed mirror. Plain data:
// the mirror-table module (net/mirror_*.hpp) owns the operations on them.

#include "core/net_state.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vella::net {

// The table's records are the core's own (it holds the table).
using MirrorEntry = core::MirrorEntry;
using AutoChoice = core::AutoChoice;
using MirrorState = core::MirrorState;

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
