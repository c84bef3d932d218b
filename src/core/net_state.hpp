#pragma once
// The network state the core holds: the API client record and the download-mirror
// table. Plain data: net/ owns the operations on them (net/rest_client.hpp,
// net/mirror_table.hpp), which work on them under the core's lock.

#include "core/clock.hpp"
#include "platform/http/http_client.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vella::core {

struct RestClient {
  // The base in use, without a trailing "/"; always one of `candidates`.
  std::string base;
  // The configured base first, then the fallbacks; no two equal; fixed.
  std::vector<std::string> candidates;
  // The signed-in account's bearer token; written by sign-ins and the launch, read by no request.
  std::optional<std::string> account_token;
  http::ClientPtr client;

  // base + path (+ "?" query).
  std::string url(std::string_view path) const { return base + std::string(path); }
};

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
  MonoTime probed_at;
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
  std::optional<MonoTime> refreshed_at;
};

}  // namespace vella::core
