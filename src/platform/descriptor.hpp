#pragma once
// An open file or folder, handed from the seam that opened and judged it to the one that
// uses it (a child's working folder, its output): the very object that was judged,
// whatever its path names by then.

#include <utility>

namespace vella::platform {

class Descriptor {
 public:
  Descriptor() = default;
  // Takes `fd` over; it closes with this object.
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes what it holds and takes `fd` over.
  void reset(int fd = -1);
  // Closes now, for callers that must know whether the close worked: 0, or -1 with errno.
  int close_now();
  // Hands the descriptor to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace vella::platform
