#pragma once
// Where a launcher update may come from: the download address, the origin rule and
// the rule for each redirect.

#include "platform/http/http_client.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vella::upkeep {

// The text between the first "://" and the next "/", "?" or "#" (or the next "://"),
// lower-cased: host and optional port, userinfo included. None without "://".
std::optional<std::string> url_authority(std::string_view url);

// An absolute "http://" or "https://" address (lower-case scheme only) as it is;
// anything else is a path under the API base.
std::string update_download_address(std::string_view api_base, std::string_view source_url);

// The download must come from the API's own authority, and over https when the API
// is reached over https. The error is the page's text.
std::expected<void, std::string> check_update_origin(std::string_view api_base, std::string_view download);

// The host part of an authority: without userinfo and port; an IPv6 literal keeps its
// brackets, as the address parser gives it.
std::string authority_host(std::string_view authority);

class UpdateRedirectPolicy {
 public:
  // Keeps its own copy of the API base's authority.
  UpdateRedirectPolicy(std::string api_authority, bool loopback_http = false);

  // The download client's rule: follow a redirect when it stays on the API's host (any
  // port), uses https, and at most one redirect was followed before it (three addresses
  // in all).
  bool allows(const http::RedirectTarget& target) const;

 private:
  std::string api_host_;
  bool loopback_http_;
};

}  // namespace vella::upkeep
