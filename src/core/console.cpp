#include "core/console.hpp"

#include "core/flags.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

namespace vella::core {
namespace {

std::mutex& console_mutex() {
  static std::mutex m;
  return m;
}

// One write per line so lines from different threads never interleave; a closed or
// missing output loses the line and nothing else.
void write_line(int fd, std::string_view line) {
  if (!console_logging.load(std::memory_order_relaxed)) return;
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  std::lock_guard lk(console_mutex());
  std::fflush(fd == 1 ? stdout : stderr);
  const char* p = buf.data();
  std::size_t left = buf.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void console_out(std::string_view line) { write_line(1, line); }
void console_err(std::string_view line) { write_line(2, line); }

}  // namespace vella::core
