#include "platform/descriptor.hpp"

#include <unistd.h>

namespace vella::platform {

void Descriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int Descriptor::close_now() { return ::close(std::exchange(fd_, -1)); }

}  // namespace vella::platform
