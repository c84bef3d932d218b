#pragma once
// The acceptance rule for a path relative to a pack folder, as it comes from a build
// manifest or from the page. Every caller that touches the disk goes through it.

#include <optional>
#include <string>
#include <string_view>

namespace vella::sync {

// "/"-separated normal form ("\" read as "/", empty and "." parts dropped), or nothing
// when a part is "..", holds ":" or NUL, ends with a space or a dot, or no part is left.
std::optional<std::string> sanitize_manifest_path(std::string_view path);

}  // namespace vella::sync
