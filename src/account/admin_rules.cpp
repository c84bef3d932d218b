#include "account/admin_rules.hpp"

#include "core/text.hpp"
#include "net/url_text.hpp"

namespace vella::account {

bool admin_path_allowed(std::string_view path) {
  if (path.size() < kAdminPrefix.size() || !path.starts_with(kAdminPrefix)) return false;
  if (path.find("..") != std::string_view::npos) return false;
  if (path.find("://") != std::string_view::npos) return false;
  for (unsigned char c : path)
    if (c < 0x21 || c > 0x7E || c == '\\') return false;

  // The server decodes escapes before it routes: judge the path as it will see it.
  const std::string_view raw_path = path.substr(0, path.find_first_of("?#"));
  const std::string lower = core::ascii_lower(raw_path);
  if (lower.find("%2f") != std::string::npos || lower.find("%5c") != std::string::npos) return false;
  const std::string decoded = net::percent_decode(raw_path);
  if (!decoded.starts_with(kAdminPrefix) || decoded.find("..") != std::string::npos) return false;
  return !net::has_dot_segment(raw_path);
}

std::optional<std::string> admin_method(std::string_view method) {
  std::string up = core::ascii_upper(method);
  if (up == "GET" || up == "PUT" || up == "POST" || up == "DELETE") return up;
  return std::nullopt;
}

}  // namespace vella::account
