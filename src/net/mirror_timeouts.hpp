#pragma once
// Time limits of the mirror work; tests shrink them.

#include <chrono>

namespace vella::net {

struct MirrorTimeouts {
  // One mirror-list request, reply body included.
  std::chrono::milliseconds list{8000};
  // One release check, reply body included.
  std::chrono::milliseconds release{3000};
  // Name lookup of the connection timing.
  std::chrono::milliseconds resolve{3000};
  // Each of the three timed connections.
  std::chrono::milliseconds connect{3000};
};

}  // namespace vella::net
