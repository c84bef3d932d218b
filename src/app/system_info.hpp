#pragma once
// The console's system line.

#include <string>

namespace vella::app {

struct SystemInfo {
  std::string os;
  std::string arch;
  unsigned cpu_cores = 4;
};

// The running system's name and machine type; the processors this process may use
// (4 when the system cannot say).
SystemInfo read_system_info();

}  // namespace vella::app
