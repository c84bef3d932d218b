#include "upkeep/update_address.hpp"

#include "core/text.hpp"

namespace vella::upkeep {
namespace {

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

bool UpdateRedirectPolicy::allows(const http::RedirectTarget& target) const {
  if (target.followed >= 2 || target.host.empty() || target.host != api_host_) return false;
  if (target.scheme == "https") return true;
  return loopback_http_ && target.scheme == "http" && is_loopback_host(target.host);
}

}  // namespace vella::upkeep
