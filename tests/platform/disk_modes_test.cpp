// Which disks keep Unix modes as mounted, read from the mount table, and what a refusal
// on one that keeps none offers: how to mount it, never a command that changes nothing.
// The real disks are NTFS through ntfs-3g and exFAT through exfat-fuse on loop devices.

#include "platform/disk_modes.hpp"
#include "platform/owned_folder.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_disk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vella::platform {
namespace {

namespace fs = std::filesystem;

TEST(DiskModes, MountTableLinesAndWhatTheyKeep) {
  struct Row {
    const char* line;
    std::optional<FuseServer> server;
    bool modeless;
    const char* point;
  };
  const Row rows[] = {
      {"47 27 7:0 / /media/me/Games rw,nosuid,nodev - fuseblk /dev/sdb1 rw,user_id=0,group_id=0,default_permissions,"
       "allow_other,blksize=4096",
       FuseServer{"ntfs-3g", "rw,uid=1000,umask=000,windows_names"}, true, "/media/me/Games"},
      // ntfs-3g asked to keep modes keeps them.
      {"47 27 7:0 / /mnt/win rw - fuseblk /dev/sdb1 rw,user_id=0,group_id=0,allow_other",
       FuseServer{"ntfs-3g", "permissions"}, false, "/mnt/win"},
      {"47 27 7:0 / /mnt/win rw - fuseblk /dev/sdb1 rw,user_id=0,group_id=0,allow_other",
       FuseServer{"lowntfs-3g", "uid=1000,acl"}, false, "/mnt/win"},
      // An image mounted directly shows as plain "fuse".
      {"45 27 0:40 / /tmp/n rw,relatime - fuse /tmp/n.img rw,user_id=0,group_id=0,default_permissions,allow_other",
       FuseServer{"ntfs-3g", "umask=022"}, true, "/tmp/n"},
      {"48 27 7:1 / /media/me/SD rw - fuseblk /dev/loop1 rw,user_id=0,group_id=0,allow_other",
       FuseServer{"mount.exfat-fuse", "uid=1000,umask=022"}, true, "/media/me/SD"},
      // A disk through FUSE whose program cannot be seen.
      {"48 27 8:17 / /media/me/USB rw - fuseblk /dev/sdb1 rw,user_id=0,group_id=0", std::nullopt, true,
       "/media/me/USB"},
      {"50 27 0:51 / /home/me/remote rw - fuse.sshfs me@host:/ rw,user_id=1000,group_id=1000", std::nullopt, false,
       "/home/me/remote"},
      {"51 27 8:1 / /boot/efi rw - vfat /dev/sda1 rw,fmask=0077,dmask=0077,codepage=437", std::nullopt, true,
       "/boot/efi"},
      {"52 27 8:2 / /mnt/stick rw - exfat /dev/sdc1 rw,uid=1000,fmask=0022", std::nullopt, true, "/mnt/stick"},
      {"53 27 8:3 / /mnt/w rw - ntfs3 /dev/sda3 rw,uid=1000,gid=1000,iocharset=utf8", std::nullopt, true, "/mnt/w"},
      {"54 27 8:3 / /mnt/w rw - ntfs3 /dev/sda3 rw,uid=1000,acl", std::nullopt, false, "/mnt/w"},
      // A Windows share keeps modes only with the Unix extensions.
      {"55 27 0:60 / /mnt/share rw - cifs //srv/games rw,vers=3.1.1,uid=1000,noperm,nounix", std::nullopt, true,
       "/mnt/share"},
      {"56 27 0:61 / /mnt/nas rw - cifs //nas/games rw,vers=1.0,unix,uid=0", std::nullopt, false, "/mnt/nas"},
      // Paths with a space in them are escaped in the table.
      {"57 27 8:4 / /media/me/My\\040Games rw - vfat /dev/sdd1 rw", std::nullopt, true, "/media/me/My Games"},
      {"58 1 8:5 / / rw,relatime shared:1 - ext4 /dev/sda5 rw", std::nullopt, false, "/"},
      {"59 27 0:33 / /tmp rw shared:5 master:1 - tmpfs tmpfs rw,size=1024k", std::nullopt, false, "/tmp"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const auto m = parse_mount_line(row.line);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->point, row.point);
    EXPECT_EQ(keeps_no_modes(*m, row.server), row.modeless);
  }
  for (const char* broken : {"", "47 27 7:0 / /x rw", "x 27 7:0 / /x rw - ext4 /dev/a rw", "47 27 7:0 / /x - ext4"})
    EXPECT_FALSE(parse_mount_line(broken).has_value()) << broken;
}

// What a game folder at `dir` is refused for, if anything.
std::string judged(const fs::path& dir) {
  auto f = OwnedFolder::open(dir, true, FolderLinks::followed, FolderReader::game);
  if (!f) return f.error();
  auto j = f->judge_tree("");
  return j ? std::string() : j.error();
}

std::string modeless(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "cannot open";
  std::string point = modeless_disk_of(fd);
  ::close(fd);
  return point;
}

// An NTFS disk mounted for every user (umask=000): every folder there shows 0777 and chmod
// changes nothing, so the refusal says how to mount it; mounted for the player alone it
// passes. With ntfs-3g keeping modes, or on a Linux disk, the fix stays a command.
TEST(DiskModes, AnNtfsDiskMountedForEveryoneIsRefusedWithHowToMountIt) {
  if (const std::string missing = test::windows_disk_missing(test::WindowsFs::ntfs); !missing.empty())
    GTEST_SKIP() << missing;
  test::TempDir tmp;
  test::WindowsDisk disk(test::WindowsFs::ntfs, tmp.path() / "disk", "uid=0,gid=0,umask=000,windows_names",
                         std::size_t{64} << 20);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const fs::path root = disk.point() / "Games";
  fs::create_directories(root);
  EXPECT_EQ(modeless(root), disk.point().string());
  EXPECT_EQ(::chmod(root.c_str(), 0755), 0);  // exits 0 and changes nothing
  // The folder on the way, the disk's own top, is the one named.
  const std::string text = judged(root);
  EXPECT_EQ(text, fmt::format("refused: other users may write to {} (owner root, mode 0777), so nothing in it is used; "
                              "the disk mounted at {} keeps no Unix modes and lets every user write there, which "
                              "chmod and setfacl cannot change; mount it for you alone (with options such as "
                              "uid=0,gid={},umask=022, in /etc/fstab or in the mount your desktop makes) or keep the "
                              "game on a Linux disk",
                              disk.point().string(), disk.point().string(), ::getegid()));

  ASSERT_TRUE(disk.remount("uid=0,gid=0,umask=022,windows_names")) << disk.error();
  EXPECT_EQ(modeless(root), disk.point().string());
  EXPECT_EQ(judged(root), "");

  // Keeping modes, the disk is like any other: the command changes what it says.
  ASSERT_TRUE(disk.remount("permissions")) << disk.error();
  EXPECT_EQ(modeless(root), "");
  ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
  EXPECT_NE(judged(root).find("(chmod o-w "), std::string::npos) << judged(root);
  EXPECT_EQ(modeless(tmp.path()), "");
}

TEST(DiskModes, AnExfatDiskKeepsNoModes) {
  if (const std::string missing = test::windows_disk_missing(test::WindowsFs::exfat); !missing.empty())
    GTEST_SKIP() << missing;
  test::TempDir tmp;
  test::WindowsDisk disk(test::WindowsFs::exfat, tmp.path() / "disk", "uid=0,gid=0,umask=000", std::size_t{64} << 20);
  ASSERT_TRUE(disk.ok()) << disk.error();
  EXPECT_EQ(modeless(disk.point()), disk.point().string());
  EXPECT_NE(judged(disk.point() / "Games").find("the disk mounted at " + disk.point().string() + " keeps no Unix modes"),
            std::string::npos);
}

}  // namespace
}  // namespace vella::platform
