#pragma once
// A file's kind from its mode bits, and its metadata, as the Linux file operations
// report them.

#include "platform/files.hpp"

#include <sys/stat.h>

namespace vella::platform {

inline FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

inline FileInfo info_of(const struct stat& st) {
  return FileInfo{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_dev),
                  static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint32_t>(st.st_uid),
                  static_cast<std::uint32_t>(st.st_mode & 07777),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace vella::platform
