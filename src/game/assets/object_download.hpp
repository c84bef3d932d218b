#pragma once
// One asset object: fetched into "{hash}.part", checked against its SHA-1, then
// renamed to "{hash}".

#include "platform/owned_folder.hpp"
#include "game/assets/asset_list.hpp"
#include "platform/http/http_client.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

namespace vella::game {

inline constexpr const char* kAssetsUserAgent = "VellaquintLauncher/1.0";

// The bytes one pass may receive, shared by its workers.
struct ObjectBudget {
  std::uint64_t total = 0;
  std::atomic<std::uint64_t> used{0};

  bool spent() const { return used.load() > total; }
  // Counts `n` more bytes; false once they go past the total.
  bool take(std::uint64_t n) { return used.fetch_add(n) + n <= total; }
};

// Up to 3 attempts, one after the other; true when the object is in place, false when
// every attempt failed (one console line then names the last failure: the client's text,
// "HTTP 404 Not Found", "SHA-1 mismatch", ...). A write the folder rule refuses, or one
// the system fails (a full disk, a file where a folder goes, ...), ends the attempts at
// once; the error is that refusal, or "{object's path}: {system error}". A body may not
// run past `max_bytes` (a longer announced length fails at once) nor past the pass's
// budget. No clock on the whole download: the client's speed floor ends a source that
// stalls or trickles, however long an honest one takes.
std::expected<bool, std::string> download_asset_object(http::Client& client, const std::string& objects_url,
                                                       const AssetObject& object, const platform::OwnedFolder& assets,
                                                       const std::filesystem::path& objects_rel,
                                                       std::uint64_t max_bytes, ObjectBudget& budget,
                                                       std::stop_token stop);

}  // namespace vella::game
