#pragma once
// A file's kind from its mode bits, as the Linux file operations report it.

#include "platform/files.hpp"

#include <sys/stat.h>

namespace vella::platform {

inline FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

}  // namespace vella::platform
