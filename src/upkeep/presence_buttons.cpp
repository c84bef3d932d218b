#include "upkeep/presence_buttons.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cstddef>

namespace vella::upkeep {
namespace {

constexpr std::size_t kMaxButtons = 2;
constexpr std::size_t kMaxLabelChars = 32;
constexpr std::size_t kMaxUrlBytes = 512;

bool fits(const ButtonCfg& b, std::string_view scope, std::string_view pack_id,
          std::string_view mode_title) {
  const bool scope_ok = b.scopes.empty() ||
                        std::ranges::any_of(b.scopes, [&](const std::string& s) { return s == scope; });
  const bool mode_ok = b.modes.empty() || std::ranges::any_of(b.modes, [&](const std::string& m) {
                         return core::ascii_iequals(m, pack_id) || core::ascii_iequals(m, mode_title);
                       });
  const std::string_view url = b.url;
  const bool url_ok = url.size() <= kMaxUrlBytes && core::has_web_scheme(url);
  return scope_ok && mode_ok && url_ok && !core::trim_ws(b.label).empty();
}

}  // namespace

std::vector<PresenceButton> filter_presence_list(const std::vector<ButtonCfg>& buttons,
                                                 std::string_view scope, std::string_view pack_id,
                                                 std::string_view mode_title) {
  std::vector<PresenceButton> out;
  for (const auto& b : buttons) {
    if (out.size() == kMaxButtons) break;
    if (!fits(b, scope, pack_id, mode_title)) continue;
    out.push_back({core::first_code_points(core::trim_ws(b.label), kMaxLabelChars),
                   core::trim_ws(b.url)});
  }
  return out;
}

}  // namespace vella::upkeep
