#pragma once
// How deep and long a relative path from outside input may be: a pack manifest's paths
// and a runtime archive's entries. No real pack or runtime nests this deep; a path that
// does would only cost folders, descriptors and time.

#include <cstddef>

namespace vella::core {

// Parts of the "/"-separated normal form, and its bytes.
inline constexpr std::size_t kMaxInputPathParts = 64;
inline constexpr std::size_t kMaxInputPathBytes = 1024;

}  // namespace vella::core
