/*
 * Normalises a manifest or page path into "/"-separated form and rejects any part that could climb
 * out of the pack folder, name a stream, or clash with the launcher's own names.
 */
#include "sync/manifest_path.hpp"

#include "platform/own_names.hpp"

namespace vella::sync {

std::optional<std::string> sanitize_manifest_path(std::string_view path) {
  std::string out;
  std::size_t parts = 0;
  std::size_t start = 0;
  // The "<=" lets a trailing part be read; "a\./b" gives "a/b", and an empty path yields no part
  // and so nothing.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.find(':') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos || part.back() == ' ' || part.back() == '.' ||
        platform::has_reserved_prefix(part))
      return std::nullopt;
    // No real pack nests this deep; a path that does would only cost folders and descriptors.
    if (++parts > kMaxManifestPathParts) return std::nullopt;
    if (!out.empty()) out += '/';
    out += part;
    if (out.size() > kMaxManifestPathBytes) return std::nullopt;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace vella::sync
