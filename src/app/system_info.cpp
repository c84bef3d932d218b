#include "app/system_info.hpp"

#include <sched.h>
#include <sys/utsname.h>

namespace vella::app {

SystemInfo read_system_info() {
  SystemInfo info;
  info.os = "Linux";
  info.arch = "x86_64";
  utsname u{};
  if (::uname(&u) == 0 && u.machine[0] != '\0') info.arch = u.machine;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) info.cpu_cores = static_cast<unsigned>(n);
  }
  return info;
}

}  // namespace vella::app
