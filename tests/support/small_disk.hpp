#pragma once
// A file system a few pages large over a folder (a tmpfs), so that a step meets a full
// disk (No space left on device) for real. Mounting needs root; in a forked child the
// mount lies in a mount namespace of the child's own and goes with it.

#include "support/child_text.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>

#include <sched.h>
#include <sys/mount.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>

namespace vella::test {

// Mounts a tmpfs of `bytes` (its root 0755, root's) at the folder `at`, made when missing,
// in this process's mount namespace.
inline bool mount_small_disk(const std::filesystem::path& at, std::size_t bytes) {
  std::error_code ec;
  std::filesystem::create_directories(at, ec);
  const std::string options = fmt::format("size={},mode=0755", bytes);
  return ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

// Runs `work` in a forked child that sees a tmpfs of `bytes` at `at`, in a mount
// namespace of its own (nothing of it reaches this process): `work`'s text, or "child
// failed" when no such mount could be made.
inline std::string text_on_small_disk(const std::filesystem::path& at, std::size_t bytes,
                                      const std::function<std::string()>& work) {
  return text_from_child(
      [&] {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount_small_disk(at, bytes);
      },
      work);
}

// What `dir` holds, each entry's path relative to it, sorted, one a line: what a failed
// step left on a small disk, read in the child that saw it.
inline std::string tree_names(const std::filesystem::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    names.insert(it->path().lexically_relative(dir).string());
  std::string out;
  for (const auto& n : names) out += n + "\n";
  return out;
}

// Whether a child here may have one (root, and a system that lets it mount).
inline bool small_disk_possible() {
  const TempDir probe;
  return text_on_small_disk(probe.path() / "disk", 64 * 1024, [] { return std::string("mounted"); }) == "mounted";
}

}  // namespace vella::test
