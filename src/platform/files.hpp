#pragma once
// The file operations of pack synchronisation. Nothing here throws: every failure is a
// value whose text is the system's description ("No such file or directory (os error 2)").

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_error.hpp"

namespace vella::platform {

class HeldFolder;

enum class FileKind { regular, directory, symlink, other };

struct FileInfo {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t owner = 0;
  std::uint32_t mode = 0;  // permission bits
  std::int64_t mtime_ns = 0;  // last modification, nanoseconds since the epoch
};

struct DirEntry {
  std::string name;  // the bytes the file system gives
  FileKind kind;     // of the entry itself; links are not followed
};

// Removes a file or a link; never a folder, empty or not.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

// A regular file opened for reading (links followed). Opening never blocks: a FIFO or
// a device put where a file was expected is refused.
class ReadFile {
 public:
  static std::expected<ReadFile, std::string> open(const std::filesystem::path& path);
  ReadFile(ReadFile&& o) noexcept;
  ReadFile& operator=(ReadFile&& o) noexcept;
  ReadFile(const ReadFile&) = delete;
  ~ReadFile();

  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // Up to `n` bytes into `buf`; 0 at the end of the file.
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n);

 private:
  friend class HeldFolder;
  ReadFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  // Takes the regular file open at `fd` (read-only; non-blocking changes nothing for a
  // regular file) for reading.
  static ReadFile adopt(int fd, std::uint64_t size) { return ReadFile(fd, size); }
  int fd_;
  std::uint64_t size_;
  bool advised_ = false;  // the read-ahead hint goes with the first read, on the reader's thread
};

// How many files a walk may hold open at once, leaving the rest of the process's limit
// to everything else: half of what is left of it now, at most 4096.
std::size_t open_file_budget();

// Tests: every rename within an owned folder fails with this system error number until
// it is set back to 0 (the fault a rename across file systems gives).
void inject_rename_failure(int err);
int injected_rename_failure();

}  // namespace vella::platform
