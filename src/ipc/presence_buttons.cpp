#include "ipc/presence_buttons.hpp"

#include "platform/link_rules.hpp"

#include <algorithm>
#include <cstddef>

namespace vella::ipc {
namespace {

constexpr std::size_t kMaxButtons = 2;
constexpr std::size_t kMaxLabelChars = 32;
constexpr std::size_t kMaxUrlBytes = 512;

bool ascii_iequal(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The first `n` code points of UTF-8 text (continuation bytes never start a character).
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

bool fits(const ButtonCfg& b, std::string_view scope, std::string_view pack_id,
          std::string_view mode_title) {
  const bool scope_ok = b.scopes.empty() ||
                        std::ranges::any_of(b.scopes, [&](const std::string& s) { return s == scope; });
  const bool mode_ok = b.modes.empty() || std::ranges::any_of(b.modes, [&](const std::string& m) {
                         return ascii_iequal(m, pack_id) || ascii_iequal(m, mode_title);
                       });
  const std::string_view url = b.url;
  const bool url_ok = url.size() <= kMaxUrlBytes &&
                      (url.starts_with("https://") || url.starts_with("http://"));
  return scope_ok && mode_ok && url_ok && !platform::trim_unicode_space(b.label).empty();
}

}  // namespace

std::vector<PresenceButton> filter_presence_list(const std::vector<ButtonCfg>& buttons,
                                                 std::string_view scope, std::string_view pack_id,
                                                 std::string_view mode_title) {
  std::vector<PresenceButton> out;
  for (const auto& b : buttons) {
    if (out.size() == kMaxButtons) break;
    if (!fits(b, scope, pack_id, mode_title)) continue;
    out.push_back({first_chars(platform::trim_unicode_space(b.label), kMaxLabelChars),
                   platform::trim_unicode_space(b.url)});
  }
  return out;
}

}  // namespace vella::ipc
