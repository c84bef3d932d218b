#include "sync/path_rules.hpp"

#include "core/text.hpp"

#include <array>

namespace vella::sync {
namespace {

std::string slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string_view trim_char(std::string_view s, char c) {
  const auto b = s.find_first_not_of(c);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(c) - b + 1);
}

}  // namespace

bool needs_hash_check(std::string_view path, const std::vector<std::string>& checked,
                      const std::vector<std::string>& forced) {
  std::string_view rest = path;
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of('/')));
  const std::string test = core::to_lower(slashes(std::string(rest)));
  if (test == "client.jar" || test.starts_with("libraries/") || test.starts_with("natives/")) return true;
  if (path_matches_list(path, forced)) return true;
  return file_kind_of(path) && path_matches_list(path, checked);
}

bool file_kind_of(std::string_view path) {
  static constexpr std::array<std::string_view, 12> kEndings{".jar", ".zip", ".class", ".dll", ".exe",   ".bat",
                                                             ".cmd", ".vbs", ".ps1",   ".so",  ".dylib", ".jnilib"};
  const std::string lower = core::to_lower(path);
  for (auto e : kEndings)
    if (lower.ends_with(e)) return true;
  return false;
}

bool path_matches_list(std::string_view path, const std::vector<std::string>& items) {
  const std::string lower = core::to_lower(path);
  for (const auto& raw : items) {
    const std::string item = core::to_lower(slashes(std::string(trim_char(trim_char(raw, '/'), '\\'))));
    if (item.empty()) continue;
    if (lower == item || (lower.size() > item.size() && lower.starts_with(item) && lower[item.size()] == '/'))
      return true;
  }
  return false;
}

bool hash_matches_known(const std::map<std::string, std::string>& known, std::string_view expected,
                        const std::string& path) {
  auto it = known.find(path);
  return it != known.end() && core::ascii_iequals(it->second, expected);
}

}  // namespace vella::sync
