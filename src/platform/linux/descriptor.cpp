#include "platform/descriptor.hpp"

#include <unistd.h>

namespace vella::platform {

void Descriptor::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace vella::platform
