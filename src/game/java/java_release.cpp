#include "game/java/java_release.hpp"

#include "core/data_folder.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/sha1.hpp"

#include <fmt/format.h>

namespace vella::game {

namespace {

constexpr const char* kDefaultReleases = "https://api.bell-sw.com";
constexpr const char* kDefaultBuilds = "https://github.com";
constexpr const char* kDefaultProxies =
    "https://ghfast.top,https://gh-proxy.com,https://ghproxy.net,https://mirror.ghproxy.com";
constexpr std::string_view kRawHost = "raw.githubusercontent.com";

std::string base_from_env(const char* name, const char* fallback) {
  const auto v = core::env_text(name);
  const std::string text = v ? core::trim_ws(*v) : std::string();
  return std::string(core::without_trailing_slashes(text.empty() ? std::string_view(fallback) : text));
}

// "host[:port]" of an address, for the proxies' domain test.
std::string authority_of(std::string_view url) {
  if (const auto p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  return std::string(url.substr(0, url.find('/')));
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

}  // namespace

JavaEndpoints JavaEndpoints::from_env() {
  JavaEndpoints e;
  e.releases_url = base_from_env("VELLA_JAVA_RELEASES_URL", kDefaultReleases);
  e.builds_url = base_from_env("VELLA_JAVA_BUILDS_URL", kDefaultBuilds);
  const auto proxies = core::env_text("VELLA_JAVA_PROXIES");
  const std::string list = proxies ? *proxies : std::string(kDefaultProxies);
  for (auto p : core::split_commas(list)) {
    const std::string t = core::trim_ws(p);
    if (!t.empty()) e.proxies.emplace_back(core::without_trailing_slashes(t));
  }
  return e;
}

std::string release_query_path(std::uint32_t major) {
  return fmt::format(
      "/v1/liberica/releases?version-modifier=latest&version-feature={}&bitness=64&os={}&arch={}&package-type={}"
      "&bundle-type=jre-full",
      major, "linux", "x86", "tar.gz");
}

std::expected<std::vector<JavaRelease>, std::string> parse_release_reply(std::string_view body) {
  auto v = json::parse(body);
  if (!v) return std::unexpected(v.error());
  if (!v->is_array()) return std::unexpected("invalid type: " + json::describe_unexpected(*v) + ", expected a sequence");
  std::vector<JavaRelease> out;
  for (const auto& el : *v) {
    if (!el.is_object()) return std::unexpected("invalid type: " + json::describe_unexpected(el) + ", expected struct JavaRelease");
    json::RecordReader r(el, "JavaRelease", {"downloadUrl", "featureVersion", "packageType", "version", "filename", "size", "sha1"}, 6);
    JavaRelease rel;
    rel.downloadUrl = r.required_string("downloadUrl");
    rel.featureVersion = r.required_u32("featureVersion");
    rel.packageType = r.required_string("packageType");
    rel.version = r.required_string("version");
    rel.filename = r.required_string("filename");
    const auto* size = r.member("size");
    if (r.ok() && (!size || size->is_null())) return std::unexpected("missing field `size`");
    rel.size = r.optional_u64("size").value_or(0);
    const auto sha1 = r.optional_string("sha1");
    if (!r.ok()) return std::unexpected(r.error());
    if (sha1) {
      const std::string hex = core::ascii_lower(*sha1);
      if (!crypto::is_lower_hex(hex, 20)) return std::unexpected("invalid value: sha1, expected 40 hex digits");
      rel.digest = ArchiveDigest{DigestKind::Sha1, hex};
    }
    out.push_back(std::move(rel));
  }
  return out;
}

JavaRelease pinned_java_release(std::uint32_t major, const JavaEndpoints& endpoints) {
  struct Pin {
    const char* version;
    std::uint64_t size;
    // The vendor's published SHA-256 of the Linux tar.gz; empty where not recorded yet.
    const char* sha256;
  };
  static constexpr Pin k8{"8u442+9", 45000000, ""};
  static constexpr Pin k17{"17.0.14+11", 58000000, ""};
  static constexpr Pin k21{"21.0.6+10", 61000000, ""};
  const Pin& pin = major == 8 ? k8 : major == 17 ? k17 : k21;
  JavaRelease r;
  r.version = pin.version;
  r.featureVersion = major;
  r.packageType = "tar.gz";
  r.filename = fmt::format("bellsoft-jre{}-{}-{}-full.{}", pin.version, "linux", "amd64", "tar.gz");
  r.size = pin.size;
  r.downloadUrl = fmt::format("{}/bell-sw/Liberica/releases/download/{}/{}", endpoints.builds_url, pin.version, r.filename);
  if (crypto::is_lower_hex(pin.sha256, 32)) r.digest = ArchiveDigest{DigestKind::Sha256, pin.sha256};
  return r;
}

std::vector<std::string> github_download_urls(std::string_view url, const JavaEndpoints& endpoints) {
  std::vector<std::string> out{std::string(url)};
  const std::string web_host = authority_of(endpoints.builds_url);
  const bool on_github = (!web_host.empty() && url.find(web_host) != std::string_view::npos) ||
                         url.find(kRawHost) != std::string_view::npos;
  if (on_github)
    for (const auto& p : endpoints.proxies) out.push_back(fmt::format("{}/{}", p, url));
  return out;
}

std::string debug_form(const JavaRelease& r) {
  return fmt::format("JavaRelease {{ downloadUrl: {}, featureVersion: {}, packageType: {}, version: {}, filename: {}, size: {} }}",
                     debug_quoted(r.downloadUrl), r.featureVersion, debug_quoted(r.packageType), debug_quoted(r.version),
                     debug_quoted(r.filename), r.size);
}

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0' || c == ':') return false;
  return true;
}

}  // namespace vella::game
