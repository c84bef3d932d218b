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
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  void close();
  int fd_ = -1;
};

}  // namespace vella::platform
