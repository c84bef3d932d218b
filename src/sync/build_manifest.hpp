#pragma once
// A pack's build manifest: the server's list of the files of the current build,
// fetched afresh by every reader from the ordered download sources.

#include "core/json.hpp"
#include "net/mirror_timeouts.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vella::core {
struct AppCore;
}

namespace vella::sync {

// One element of `entries`, read leniently: a missing or mistyped member reads as
// its fallback ("" for texts, false, 0), and a non-object reads as all fallbacks.
struct ManifestEntry {
  std::string path;    // as sent; readers pass it through sanitize_manifest_path
  std::string sha256;  // hex as sent, letter case kept
  bool extra = false;  // only the JSON value true
  std::uint64_t bytes = 0;  // a non-negative integer, else 0
  std::string url;
  std::optional<std::string> label;  // present only when a string
  std::optional<std::string> about;  // present only when a string
};

ManifestEntry read_manifest_entry(const json::Value& element);

// The whole reply document, kept generic: readers pick out the members they need.
struct BuildManifest {
  json::Value document;  // an object whose `entries` is an array

  // `entries` in order; empty when it is not an array.
  std::vector<ManifestEntry> entries() const;
};

// Replies above this size are refused like an unreadable body.
inline constexpr std::size_t kMaxManifestBytes = 64u << 20;

// Asks each download source in turn for GET {source}/api/client/catalog/packs/{packId}/files
// (30 s each; bearer header only for a non-empty token and a source is_network_host
// accepts) until one answers 2xx with an
// `entries` array. A failed source is logged, and forgotten as the automatic mirror
// choice when it is that choice. All failing: the last source's error. The caller holds
// the core's lock for the whole call.
std::expected<BuildManifest, std::string> fetch_build_manifest(core::AppCore& core, std::string_view pack_id,
                                                               std::string_view token,
                                                               const net::MirrorTimeouts& timeouts = {});

// The strings under `key` as pack-relative paths (trimmed, "\" read as "/", outer "/"
// removed; empty items and items with a ".." part dropped); nothing when the member is
// missing or not an array.
std::optional<std::vector<std::string>> string_list_field(const json::Value& document, std::string_view key);

// "" for a missing or non-string member of an object.
std::string string_member(const json::Value& object, std::string_view key);
// A non-negative JSON integer, else 0.
std::uint64_t size_member(const json::Value& object, std::string_view key);

}  // namespace vella::sync
