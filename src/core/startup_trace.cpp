#include "core/startup_trace.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace vella::core {

void startup_mark(std::string_view name) {
  static const bool on = std::getenv("VELLA_STARTUP_TRACE") != nullptr;
  if (!on) return;
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const long long us = static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  const std::string line = fmt::format("[startup] {} {}\n", name, us);
  // One write, so marks from two threads never mix; a lost mark only thins the trace.
  [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
}

void call_mark(std::string_view what, std::string_view name) {
  static const bool on = std::getenv("VELLA_CALL_TRACE") != nullptr;
  if (!on) return;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const long long us = static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  const std::string line = fmt::format("[call] {} {} {}\n", what, name, us);
  [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
}

}  // namespace vella::core
