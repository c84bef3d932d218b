#pragma once
// Hostile shapes put inside a folder the launcher owns, and a record of a folder outside
// it that proves nothing there changed: bytes, mode and modification time of every entry.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace vella::test {

struct EntryState {
  std::string bytes;  // a link's target, a file's content
  mode_t mode = 0;
  long mtime_ns = 0;
  bool operator==(const EntryState&) const = default;
};

inline std::map<std::string, EntryState> snapshot_tree(const std::filesystem::path& dir) {
  std::map<std::string, EntryState> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    EntryState s;
    s.mode = st.st_mode;
    s.mtime_ns = st.st_mtim.tv_sec * 1'000'000'000L + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      s.bytes = ss.str();
    } else if (S_ISLNK(st.st_mode)) {
      s.bytes = std::filesystem::read_symlink(it->path(), ec).string();
    }
    out[std::filesystem::relative(it->path(), dir).string()] = std::move(s);
  }
  return out;
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void make_fifo(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  ::mkfifo(p.c_str(), 0644);
}

// An outside folder with a few files of odd modes and old times, to be snapshotted.
inline void fill_outside(const std::filesystem::path& dir) {
  write_text(dir / "reg.jar", "player's own jar");
  write_text(dir / "opt.jar", "player's optional jar");
  write_text(dir / "file", "outside file");
  write_text(dir / "x.part", "player's part file");
  ::chmod((dir / "file").c_str(), 0600);
  ::chmod((dir / "reg.jar").c_str(), 0640);
  const struct timespec times[2] = {{1000000000, 5}, {1000000000, 5}};
  for (const char* n : {"reg.jar", "opt.jar", "file", "x.part"})
    ::utimensat(AT_FDCWD, (dir / n).c_str(), times, 0);
}

}  // namespace vella::test
