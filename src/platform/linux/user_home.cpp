#include "platform/user_home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace vella::platform {

std::optional<std::filesystem::path> database_home() {
  // The entry's strings live in the buffer: grown while too small, up to a bound no
  // honest entry comes near.
  constexpr std::size_t kMaxBuffer = 1 << 20;
  std::vector<char> buffer(16 * 1024);
  struct passwd entry {};
  struct passwd* found = nullptr;
  for (;;) {
    const int err = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < kMaxBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err != 0 || found == nullptr || entry.pw_dir == nullptr) return std::nullopt;
    break;
  }
  const std::string home(entry.pw_dir);
  if (home.empty() || home.front() != '/') return std::nullopt;
  return std::filesystem::path(home);
}

}  // namespace vella::platform
