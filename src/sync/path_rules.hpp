#pragma once
// Which files of a pack must match their digest. Paths are compared in lower case
// (full Unicode mapping); the fixed names are ASCII.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vella::sync {

// "client.jar", anything under "libraries/" or "natives/", anything under a forced
// path, and files of an executable or archive kind under a checked path.
bool needs_hash_check(std::string_view path, const std::vector<std::string>& checked,
                      const std::vector<std::string>& forced);

// Ends with one of the executable or archive endings (".jar", ".dll", ...).
bool file_kind_of(std::string_view path);

// `path` equals an item or lies under it; items are trimmed of "/" and then "\" at both
// ends, read with "\" as "/", and an empty item matches nothing.
bool path_matches_list(std::string_view path, const std::vector<std::string>& items);

// `known` holds `path` with a digest equal to `expected` ignoring ASCII case.
bool hash_matches_known(const std::map<std::string, std::string>& known, std::string_view expected,
                        const std::string& path);

}  // namespace vella::sync
