#pragma once
// The names the launcher gives its own files inside the folders it owns (locks,
// temporary files). They begin with kOwnPrefix, which the manifest check refuses, so no
// pack file can take one; every disk can hold them (exFAT, FAT and NTFS with
// windows_names refuse ":" and the like). Earlier versions began them with ".vq:",
// which such disks refuse: those names are still known as the launcher's where a disk
// holds them.

#include <string>
#include <string_view>

namespace vella::platform {

inline constexpr std::string_view kOwnPrefix = ".vq-";
inline constexpr std::string_view kOldOwnPrefix = ".vq:";

// kOwnPrefix + `stem`.
inline std::string own_name(std::string_view stem) {
  std::string out(kOwnPrefix);
  out += stem;
  return out;
}

// The name earlier versions gave the file own_name(stem) names now.
inline std::string old_own_name(std::string_view stem) {
  std::string out(kOldOwnPrefix);
  out += stem;
  return out;
}

// Whether `name` (one path part) is one the launcher gives or gave its own files.
inline bool is_own_name(std::string_view name) {
  return name.starts_with(kOwnPrefix) || name.starts_with(kOldOwnPrefix);
}

// Whether the path part `part` begins with the reserved prefix, in any letter case (a
// disk that ignores case would take ".VQ-x" for ".vq-x").
inline bool has_reserved_prefix(std::string_view part) {
  if (part.size() < kOwnPrefix.size()) return false;
  for (std::size_t i = 0; i < kOwnPrefix.size(); ++i) {
    char c = part[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kOwnPrefix[i]) return false;
  }
  return true;
}

}  // namespace vella::platform
