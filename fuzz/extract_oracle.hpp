#pragma once
// Archive extraction under watch. The destination sits two folders deep in a sentinel
// tree; after each run nothing in that tree outside the destination may have changed,
// and inside it there may be only folders, regular files and links, none with a set-id
// bit and none sharing its inode with a sentinel file.
//
// The input is either an archive as it is (first byte odd) or a list of entries that
// the target writes into an archive of its kind (first byte even), so that mutations
// reach names, kinds, links and modes past the format's checksums:
//   entry: kind (1 byte), mode (2 bytes), name (1-byte length + text), body or link
//          target (1-byte length + text)
//   kinds: 0 file, 1 folder, 2 symbolic link, 3 hard link, 4 fifo, 5 character device

#include "fuzz_support.hpp"

#include "platform/archive/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <system_error>

namespace vella::fuzz {

enum class ArchiveKind { zip, tar_gz };

// Absolute link targets are placed inside the sentinel tree (`root` + target): an
// escape through one then shows up as a change there, and never reaches the machine's
// own files.
inline std::string build_archive(Bytes& in, ArchiveKind kind, const std::string& root) {
  archive* a = archive_write_new();
  if (kind == ArchiveKind::zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  std::string out(256u << 10, '\0');
  std::size_t used = 0;
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (int n = 0; n < 64 && !in.empty(); ++n) {
    const std::uint8_t type = in.u8() % 6;
    const auto mode = static_cast<mode_t>(in.u16() & 07777);
    const std::string name = in.text();
    std::string body = in.text();
    if ((type == 2 || type == 3) && body.starts_with('/')) body = root + body;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_perm(e, mode);
    switch (type) {
      case 0: archive_entry_set_filetype(e, AE_IFREG); archive_entry_set_size(e, static_cast<la_int64_t>(body.size())); break;
      case 1: archive_entry_set_filetype(e, AE_IFDIR); break;
      case 2: archive_entry_set_filetype(e, AE_IFLNK); archive_entry_set_symlink(e, body.c_str()); break;
      case 3: archive_entry_set_filetype(e, AE_IFREG); archive_entry_set_hardlink(e, body.c_str()); break;
      case 4: archive_entry_set_filetype(e, AE_IFIFO); break;
      default: archive_entry_set_filetype(e, AE_IFCHR); archive_entry_set_rdev(e, 0x0103); break;
    }
    if (archive_write_header(a, e) == ARCHIVE_OK && type == 0) archive_write_data(a, body.data(), body.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

struct Node {
  mode_t mode = 0;
  ino_t inode = 0;
  nlink_t links = 0;
  off_t size = 0;
  bool operator==(const Node&) const = default;
};

// Every entry under `root` (links not followed), except what lies under `skip`.
inline std::map<std::string, Node> snapshot(const std::filesystem::path& root, const std::filesystem::path& skip) {
  std::map<std::string, Node> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    out[it->path().string()] = Node{st.st_mode, st.st_ino, st.st_nlink, st.st_size};
  }
  return out;
}

inline int run_extraction(const std::uint8_t* data, std::size_t size, ArchiveKind kind) {
  namespace fs = std::filesystem;
  Bytes in(data, size);
  const bool raw = (in.u8() & 1) != 0;
  // sentinel/ {keep.txt, archive, a/ {keep.txt, b/ {keep.txt, dest/}}}
  const fs::path root = scratch() / "sentinel";
  const std::string bytes = raw ? in.rest() : build_archive(in, kind, root.string());

  const fs::path dest = root / "a" / "b" / "dest";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(dest);
  for (const auto& dir : {root, root / "a", root / "a" / "b"}) write_file(dir / "keep.txt", "sentinel");
  const fs::path archive = root / (kind == ArchiveKind::zip ? "runtime.zip" : "runtime.tar.gz");
  write_file(archive, bytes);

  const auto before = snapshot(root, dest);
  (void)platform::extract_archive(archive, dest);
  const auto after = snapshot(root, dest);
  if (after != before) {
    std::string what = "extraction changed the tree outside its folder:";
    for (const auto& [path, node] : after)
      if (!before.contains(path) || before.at(path) != node) what += " " + path;
    for (const auto& [path, node] : before)
      if (!after.contains(path)) what += " -" + path;
    finding(what);
  }
  std::map<ino_t, std::string> sentinel_inodes;
  for (const auto& [path, node] : before) sentinel_inodes[node.inode] = path;
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    check(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode),
          "extraction created a special file: " + it->path().string());
    check((st.st_mode & (S_ISUID | S_ISGID)) == 0, "extraction kept a set-id bit: " + it->path().string());
    check(!sentinel_inodes.contains(st.st_ino), "extraction linked to a file outside its folder: " + it->path().string());
  }
  return 0;
}

}  // namespace vella::fuzz
