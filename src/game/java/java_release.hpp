#pragma once
// Where a Java runtime comes from: the vendor's release service, the pinned builds on
// the builds host, and the public download proxies in front of that host.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vella::game {

// The built-in addresses, each replaced by its environment variable when set:
// VELLA_JAVA_RELEASES_URL, VELLA_JAVA_BUILDS_URL, VELLA_JAVA_PROXIES (comma-separated).
struct JavaEndpoints {
  std::string releases_url;  // release service base, no trailing "/"
  std::string builds_url;    // host of the pinned builds, no trailing "/"
  std::vector<std::string> proxies;  // bases, no trailing "/"

  static JavaEndpoints from_env();
};

enum class DigestKind { Sha1, Sha256 };

struct ArchiveDigest {
  DigestKind kind;
  std::string hex;  // lower case
};

// One build as the release service lists it, or a pinned build.
struct JavaRelease {
  std::string downloadUrl;
  std::uint32_t featureVersion = 0;
  std::string packageType;
  std::string version;
  std::string filename;
  std::uint64_t size = 0;
  // The service's "sha1", or the pinned build's SHA-256; none when not known.
  std::optional<ArchiveDigest> digest;
};

// GET path and query of the release service for one major (Linux tar.gz builds).
std::string release_query_path(std::uint32_t major);

// The service's reply: a JSON array of objects with the six keys (all required, no
// duplicates, right types) and an optional "sha1" of 40 hex digits. Anything else
// makes the whole reply unusable (an error text).
std::expected<std::vector<JavaRelease>, std::string> parse_release_reply(std::string_view body);

// The pinned build of a major: 8 -> 8u442+9, 17 -> 17.0.14+11, any other -> 21.0.6+10,
// labelled with the major asked.
JavaRelease pinned_java_release(std::uint32_t major, const JavaEndpoints& endpoints);

// The release's own address first; when it lies on the builds host (or GitHub's raw
// host) one address per proxy follows: "{proxy}/{address}".
std::vector<std::string> github_download_urls(std::string_view url, const JavaEndpoints& endpoints);

// `JavaRelease { downloadUrl: "…", featureVersion: 21, … }` for the console.
std::string debug_form(const JavaRelease& r);

// One plain file name: not empty, not "." or "..", no separator, NUL or drive colon.
bool is_plain_name(std::string_view name);

}  // namespace vella::game
