#include "platform/link_rules.hpp"

#include "core/text.hpp"

namespace vella::platform {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::expected<std::string, std::string> validate_link(std::string_view link) {
  const auto refuse = std::unexpected(std::string(kBadLinkText));
  std::string trimmed = core::trim_ws(link);
  const std::string_view t = trimmed;
  if (!core::has_web_scheme(t)) return refuse;
  if (t.size() > kMaxLinkBytes) return refuse;
  // Malformed text cannot be a link anyone meant; refuse rather than pass bytes on.
  const bool clean = core::all_code_points(t, [](char32_t c) {
    return !(is_control(c) || core::is_white_space(c) || c == U'"' || c == U'<' || c == U'>' || c == U'^');
  });
  if (!clean) return refuse;
  return trimmed;
}

}  // namespace vella::platform
