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

enum class FileKind { regular, directory, symlink, other };

struct FileInfo {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t owner = 0;
  std::uint32_t mode = 0;  // permission bits
};

// Metadata of the path itself (a link is reported as a link) or of what it points to.
std::expected<FileInfo, std::string> file_info(const std::filesystem::path& path);
std::expected<FileInfo, std::string> link_target_info(const std::filesystem::path& path);

// What the link `path` leads to, followed as a pack folder follows links: through every
// link of its chain, wherever it leads, but through no link or folder that another user
// could have planted (see planted_entry), which fails like a dangling link.
std::expected<FileInfo, std::string> followed_link_info(const std::filesystem::path& path);

// Whether `entry`, found in `folder`, could have been planted there by another user: the
// folder is one others may write (group or world write bit), and neither the player,
// root nor the folder's owner made the entry. A pack follows the player's links wherever
// they lead, so a link into a shared folder must not hand that folder's other users a
// link or folder of theirs to walk through.
bool planted_entry(const FileInfo& folder, const FileInfo& entry);

// Links followed; false when the metadata cannot be read.
bool is_regular_file(const std::filesystem::path& path);
bool is_directory(const std::filesystem::path& path);
bool metadata_readable(const std::filesystem::path& path);

// The path with every link and "." or ".." resolved; the error when a part is missing.
std::expected<std::filesystem::path, std::string> real_path(const std::filesystem::path& path);

struct DirEntry {
  std::string name;  // the bytes the file system gives
  FileKind kind;     // of the entry itself; links are not followed
};

// The folder's entries in the order the file system gives them, "." and ".." left out.
std::expected<std::vector<DirEntry>, std::string> list_dir(const std::filesystem::path& path);

// Creates the folder and every missing folder above it.
std::expected<void, std::string> create_directories(const std::filesystem::path& path);

// Renames, replacing a file already at `to`.
std::expected<void, std::string> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file or a link; never a folder, empty or not.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

// Removes a folder only when it is empty (a link to a folder is not removed).
std::expected<void, std::string> remove_empty_dir(const std::filesystem::path& path);

// A regular file opened for reading (links followed). Opening never blocks: a FIFO or
// a device put where a file was expected is refused.
class ReadFile {
 public:
  static std::expected<ReadFile, std::string> open(const std::filesystem::path& path);
  ReadFile(ReadFile&& o) noexcept;
  ReadFile& operator=(ReadFile&&) = delete;
  ReadFile(const ReadFile&) = delete;
  ~ReadFile();

  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // Up to `n` bytes into `buf`; 0 at the end of the file.
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n);

 private:
  ReadFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// Tests: every rename_replace fails with this system error number until it is set
// back to 0 (the fault a rename across file systems gives).
void inject_rename_failure(int err);
int injected_rename_failure();

}  // namespace vella::platform
