#pragma once
// An owned file descriptor, and a write that carries on through short writes and
// signals: what the Linux side of the platform layer opens and writes with.

#include "platform/descriptor.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace vella::platform {

// The Linux side's name for the seam's descriptor.
using UniqueFd = Descriptor;

// Writes all of `bytes`; false with errno set when a write fails.
inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace vella::platform
