#pragma once
// Small helpers for the pack-folder tests: files with content, and running a step
// without the administrator's right to ignore file permissions.

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vella::test {

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `work` on a thread of its own that obeys file permissions even as root: the
// capabilities that bypass them are dropped from that thread (and the threads it
// starts) only. False when they could not be dropped.
inline bool run_obeying_permissions(const std::function<void()>& work) {
  bool ok = true;
  std::thread t([&] {
    if (::geteuid() == 0) {
      __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2]{};
      if (::syscall(SYS_capget, &hdr, data) != 0) {
        ok = false;
        return;
      }
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) data[cap / 32].effective &= ~(1u << (cap % 32));
      if (::syscall(SYS_capset, &hdr, data) != 0) {
        ok = false;
        return;
      }
    }
    work();
  });
  t.join();
  return ok;
}

}  // namespace vella::test
