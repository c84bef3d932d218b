#pragma once
// The process's own peak resident memory (VmHWM), and a way to start counting afresh,
// so a test can bound what one step of it took.

#include <cstdint>
#include <fstream>
#include <string>

namespace vella::test {

// Resets the peak to the current resident size; false where the kernel refuses.
inline bool reset_peak_memory() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.flush();
  return static_cast<bool>(f);
}

// Peak resident bytes since start or the last reset; 0 when unknown.
inline std::uint64_t peak_memory_bytes() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// Sanitizer builds keep shadow memory and hold freed blocks back: their figures say
// nothing about the program's own use, so memory bounds are checked only without them.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryMeasurable = false;
#else
inline constexpr bool kMemoryMeasurable = true;
#endif

}  // namespace vella::test
