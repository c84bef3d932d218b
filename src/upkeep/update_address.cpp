#include "upkeep/update_address.hpp"

#include "core/text.hpp"

#include <curl/curl.h>

#include <memory>

namespace vella::upkeep {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

bool is_loopback_host(std::string_view host) {
  if (host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  for (char c : host)
    if (c != '.' && (c < '0' || c > '9')) return false;
  return true;
}

}  // namespace

std::optional<std::string> url_authority(std::string_view url) {
  const auto start = url.find("://");
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(start + 3);
  rest = rest.substr(0, rest.find("://"));
  rest = rest.substr(0, rest.find_first_of("/?#"));
  return core::to_lower(rest);
}

std::string update_download_address(std::string_view api_base, std::string_view source_url) {
  if (core::has_web_scheme(source_url)) return std::string(source_url);
  std::string out(core::without_trailing_slashes(api_base));
  if (!source_url.starts_with('/')) out += '/';
  out += source_url;
  return out;
}

std::expected<void, std::string> check_update_origin(std::string_view api_base, std::string_view download) {
  const auto base = url_authority(api_base);
  if (!base) return std::unexpected("Некорректный адрес API");
  const auto target = url_authority(download);
  const bool https_base = api_base.starts_with("https://");
  if (!target || *target != *base || (https_base && !download.starts_with("https://")))
    return std::unexpected("Адрес обновления не совпадает с адресом сервера");
  return {};
}

std::optional<std::string> resolve_redirect(std::string_view from, std::string_view location) {
  Url u(curl_url());
  if (!u) return std::nullopt;
  const std::string base(from), loc(location);
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, loc.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return url_part(u.get(), CURLUPART_URL);
}

std::string authority_host(std::string_view authority) {
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    return std::string(close == std::string_view::npos ? authority : authority.substr(0, close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

UpdateRedirectPolicy::UpdateRedirectPolicy(std::string api_authority, bool loopback_http)
    : api_host_(authority_host(api_authority)), loopback_http_(loopback_http) {}

bool UpdateRedirectPolicy::allows(std::string_view target, int requested_before) const {
  if (requested_before >= 3) return false;
  Url u(curl_url());
  if (!u) return false;
  const std::string t(target);
  if (curl_url_set(u.get(), CURLUPART_URL, t.c_str(), 0) != CURLUE_OK) return false;
  const auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return false;
  const std::string h = core::to_lower(*host);
  if (h != api_host_) return false;
  if (*scheme == "https") return true;
  return loopback_http_ && *scheme == "http" && is_loopback_host(h);
}

}  // namespace vella::upkeep
