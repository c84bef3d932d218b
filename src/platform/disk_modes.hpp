#pragma once
// Whether a disk keeps Unix modes as it is mounted. A Windows file system (NTFS, exFAT,
// FAT, through the kernel or FUSE; a Windows share without Unix extensions) shows every
// file with the modes and owner its mount options give, and chmod or setfacl there
// exit 0 and change nothing: a fix for such a disk is in how it is mounted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vella::platform {

// One line of /proc/self/mountinfo, the parts that matter here.
struct MountLine {
  std::uint64_t id = 0;
  std::string device;         // "major:minor"
  std::string point;          // where it is mounted (escapes undone)
  std::string type;           // "fuseblk", "vfat", "fuse.sshfs", ...
  std::string source;         // "/dev/sdb1", an image, a share
  std::string super_options;  // the file system's own, comma-separated
};

std::optional<MountLine> parse_mount_line(std::string_view line);

// The mount table as this process sees it, in mount order (a later mount of one point
// hides the earlier ones); empty when it cannot be read. The read is bounded.
std::vector<MountLine> mount_table();

// What the FUSE program serving a mount was started with, when it can be found: its
// name (argv[0]'s last part) and its "-o" options, comma-separated.
struct FuseServer {
  std::string program;
  std::string options;
};

// The mount the open file or folder `fd` lies on: by its mount id, or, on a kernel that
// gives none, the last mount of its device. None when the mount table cannot be read.
std::optional<MountLine> mount_of(int fd);

// Whether the file system of `mount` keeps no Unix modes or ACLs as mounted; `server` is
// what serves it when it is a FUSE mount and that could be found.
bool keeps_no_modes(const MountLine& mount, const std::optional<FuseServer>& server);

// The mount point of the disk the open file or folder `fd` lies on when that disk keeps
// no modes; empty when it keeps them or the mount table cannot be read (reads are
// bounded).
std::string modeless_disk_of(int fd);

}  // namespace vella::platform
