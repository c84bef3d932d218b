#pragma once
// Runs work under a tight limit of open descriptors, to show a walk holds a few of them
// rather than one per level or per file.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <iterator>

namespace vella::test {

// Runs `work` with room for `room` descriptors beyond those open now.
inline void with_few_descriptors(const std::function<void()>& work, int room = 16) {
  namespace fs = std::filesystem;
  const auto open_now = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(open_now + room);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  work();
  ::setrlimit(RLIMIT_NOFILE, &old);
}

}  // namespace vella::test
