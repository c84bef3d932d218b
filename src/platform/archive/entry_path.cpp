/*
 * Turns an archive entry's stored name into plain path components and checks the joined path
 * against the manifest limits.
 */
#include "platform/archive/entry_path.hpp"

#include "core/path_limits.hpp"

namespace vella::platform::archive_detail {

namespace {
bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

EntryName split_entry_name(std::string_view s) {
  if (const auto nul = s.find('\0'); nul != std::string_view::npos) s = s.substr(0, nul);
  EntryName out;
  std::size_t skip_components = 0;
  if (s.size() >= 2 && is_sep(s[0]) && is_sep(s[1])) {
    // The first two non-empty components are dropped: "\\server\share\a" gives ["a"], and
    // "\\?\C:\a" drops "?" and "C:".
    skip_components = 2;  // \\server\share, \\?\C:
  } else if (s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':') {
    // "C:foo" gives ["foo"].
    s.remove_prefix(2);
  }
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t j = i;
    while (j < s.size() && !is_sep(s[j])) ++j;
    const std::string_view part = s.substr(i, j - i);
    // Empty parts come from a leading root or repeated separators and are skipped.
    if (!part.empty()) {
      if (skip_components > 0) {
        --skip_components;
      } else if (part == "..") {
        out.had_dotdot = true;
      } else if (part != ".") {
        out.parts.emplace_back(part);
      }
    }
    i = j + 1;
  }
  return out;
}

bool within_path_limits(const std::vector<std::string>& parts) {
  if (parts.size() > core::kMaxInputPathParts) return false;
  // One separator between each pair: ["ab", "c"] counts 1 + 2 + 1 = 4 bytes, as "ab/c".
  std::size_t bytes = parts.empty() ? 0 : parts.size() - 1;
  for (const auto& p : parts) bytes += p.size();
  return bytes <= core::kMaxInputPathBytes;
}

}  // namespace vella::platform::archive_detail
