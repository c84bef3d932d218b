#pragma once
// The home folder the system's user database gives the user the launcher runs as: what
// the C library and the XDG rules fall back to when HOME is not set.

#include <filesystem>
#include <optional>

namespace vella::platform {

// The effective user's home from the user database, when it has an entry with an
// absolute home; none otherwise.
std::optional<std::filesystem::path> database_home();

}  // namespace vella::platform
