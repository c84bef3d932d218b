#pragma once
// The acceptance rule for a path relative to a pack folder, as it comes from a build
// manifest or from the page. Every caller that touches the disk goes through it.

#include "core/path_limits.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vella::sync {

// The deepest and longest normal form a pack's file may have.
inline constexpr std::size_t kMaxManifestPathParts = core::kMaxInputPathParts;
inline constexpr std::size_t kMaxManifestPathBytes = core::kMaxInputPathBytes;

// "/"-separated normal form ("\" read as "/", empty and "." parts dropped), or nothing
// when a part is "..", holds ":" or NUL, ends with a space or a dot, begins with the
// launcher's own prefix (".vq-", any case), no part is left, or the normal form has more
// than 64 parts or 1,024 bytes.
std::optional<std::string> sanitize_manifest_path(std::string_view path);

}  // namespace vella::sync
