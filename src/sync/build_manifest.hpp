#pragma once
// A pack's build manifest: the server's list of the files of the current build,
// fetched afresh by every reader from the ordered download sources.

#include "core/json.hpp"
#include "net/mirror_timeouts.hpp"

#include <cstdint>
#include <deque>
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
  bool operator==(const ManifestEntry&) const = default;
};

class ManifestReader;

// What the sync uses of the reply document, read in one pass: the entries and the two
// path lists. A hundred thousand entries take a few times their text, where a generic
// document of them would take twenty.
class BuildManifest {
 public:
  BuildManifest() = default;
  // From a document already parsed (written out and read by the same rules).
  explicit BuildManifest(const json::Value& document);

  // `entries` in order; empty when it is not an array.
  const std::deque<ManifestEntry>& entries() const { return entries_; }
  // The strings of `checked_paths` and `forced_paths` as pack-relative paths (trimmed,
  // "\" read as "/", outer "/" removed; empty items and items with a ".." part dropped);
  // nothing when the member is missing or not an array.
  const std::optional<std::vector<std::string>>& checked_paths() const { return checked_; }
  const std::optional<std::vector<std::string>>& forced_paths() const { return forced_; }

  bool operator==(const BuildManifest&) const = default;

 private:
  friend class ManifestReader;
  // Grown in blocks: a long list never needs twice its size while it grows.
  std::deque<ManifestEntry> entries_;
  std::optional<std::vector<std::string>> checked_;
  std::optional<std::vector<std::string>> forced_;
};

// A reply body read in one pass; the text of a syntax error, or of too many entries.
struct ManifestReply {
  BuildManifest manifest;
  bool has_entries = false;          // `entries` is an array
  std::optional<std::string> error;  // `error` when it is a string
};
std::expected<ManifestReply, std::string> read_manifest_reply(std::string_view body);

// Replies above this size are refused like an unreadable body.
inline constexpr std::size_t kMaxManifestBytes = 64u << 20;
// More entries than any pack has (a big one lists tens of thousands); past it the reply
// is refused like an unreadable body, so a list of tiny values cannot take much memory.
inline constexpr std::size_t kMaxManifestEntries = 200'000;

// Asks each download source in turn for GET {source}/api/client/catalog/packs/{packId}/files
// (30 s each; bearer header only for a non-empty token and a source is_network_host
// accepts) until one answers 2xx with an
// `entries` array. A failed source is logged, and forgotten as the automatic mirror
// choice when it is that choice. All failing: the last source's error. The caller holds
// the core's lock for the whole call.
std::expected<BuildManifest, std::string> fetch_build_manifest(core::AppCore& core, std::string_view pack_id,
                                                               std::string_view token,
                                                               const net::MirrorTimeouts& timeouts = {});


}  // namespace vella::sync
