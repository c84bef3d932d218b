// A runtime archive unpacked onto a disk that makes no links (exFAT through exfat-fuse, on
// a loop device, for real): a link to a file inside the runtime lands as a copy of that
// file, so the runtime runs from there; one leading out stays refused.

#include "platform/archive/extract.hpp"
#include "support/archive_fixture.hpp"
#include "support/hostile_folder.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_disk.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vella::platform {
namespace {

namespace fs = std::filesystem;
using test::FixtureEntry;
using test::FixtureFormat;

// Reads the whole file in binary through its stream buffer, so the bytes come back unchanged; a
// file that cannot be opened gives an empty string, which then fails the comparisons below.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a fresh temporary folder and, inside it, a 64 MiB exFAT disk mounted for it; a
// host that cannot provide that disk skips the test instead of failing it.
class UnpackWithoutLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = test::windows_disk_missing(test::WindowsFs::exfat); !missing.empty())
      GTEST_SKIP() << missing;
    disk_.emplace(test::WindowsFs::exfat, tmp_.path() / "disk", "uid=0,gid=0,umask=022", std::size_t{64} << 20);
    ASSERT_TRUE(disk_->ok()) << disk_->error();
  }
  // Each call writes a new archive numbered by made_ (jre-1, jre-2, …), so the rows of the second
  // test never reuse an archive file.
  fs::path archive(const std::vector<FixtureEntry>& entries) {
    const fs::path a = tmp_.path() / fmt::format("jre-{}.tar.gz", ++made_);
    test::write_archive(a, FixtureFormat::TarGz, entries);
    return a;
  }

  // Members are destroyed in reverse order of declaration, so disk_ goes before tmp_, whose folder
  // holds the disk.
  test::TempDir tmp_;
  std::optional<test::WindowsDisk> disk_;
  int made_ = 0;
};

TEST_F(UnpackWithoutLinks, LinksInsideBecomeCopiesAndTheRuntimeRuns) {
  // The launcher's link comes before the file it leads to, and a notice links to a link, as
  // a runtime's legal folder does.
  const std::string launcher = "#!/bin/sh\necho \"runs: $(cat \"$(dirname \"$0\")/../legal/desktop/COPY\")\"\n";
  // COPY is a link to a link: jre/legal/desktop/COPY leads to desktop/NOTICE, which leads to
  // ../base/./NOTICE, that is jre/legal/base/NOTICE, holding "the notice".
  const fs::path a = archive({
      {FixtureEntry::Dir, "jre/", "", 0755},
      {FixtureEntry::Dir, "jre/bin/", "", 0755},
      {FixtureEntry::Symlink, "jre/bin/java", "../lib/launcher", 0777},
      {FixtureEntry::Dir, "jre/lib/", "", 0755},
      {FixtureEntry::File, "jre/lib/launcher", launcher, 0755},
      {FixtureEntry::Hardlink, "jre/lib/again", "jre/lib/launcher", 0755},
      {FixtureEntry::File, "jre/legal/base/NOTICE", "the notice", 0644},
      {FixtureEntry::Symlink, "jre/legal/desktop/COPY", "NOTICE", 0777},
      {FixtureEntry::Symlink, "jre/legal/desktop/NOTICE", "../base/./NOTICE", 0777},
  });
  const fs::path dest = disk_->point() / "jre-17";
  const auto r = extract_archive(a, dest);
  ASSERT_TRUE(r.has_value()) << r.error();
  // symlink_status does not follow links, so a regular file here means a real copy landed, not a
  // link.
  for (const char* rel : {"jre/bin/java", "jre/lib/again", "jre/legal/desktop/NOTICE", "jre/legal/desktop/COPY"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / rel))) << rel;
  }
  EXPECT_EQ(read(dest / "jre/bin/java"), launcher);
  EXPECT_EQ(read(dest / "jre/lib/again"), launcher);
  EXPECT_EQ(read(dest / "jre/legal/desktop/COPY"), "the notice");
  std::string out;
  // The script reads ../legal/desktop/COPY from its own folder; run as jre/bin/java, that folder
  // is jre/bin, so it prints the copied notice and shows the runtime works where it landed.
  EXPECT_TRUE(test::run_quiet({(dest / "jre/bin/java").string()}, &out)) << out;
  EXPECT_EQ(out, "runs: the notice\n");
}

TEST_F(UnpackWithoutLinks, ALinkOutOrToNothingFailsAndLeavesNothing) {
  const std::string dest_text = (disk_->point() / "jre-17").string();
  const std::string outside = "trying to unpack outside of destination path: " + dest_text;
  struct Row {
    const char* label;
    FixtureEntry link;
    std::string error;
  };
  // From jre/lib, "../../../secret" climbs past jre and the destination to the disk's root, and
  // "../.." reaches the destination itself.
  const Row rows[] = {
      {"up and out", {FixtureEntry::Symlink, "jre/lib/out", "../../../secret", 0777}, outside},
      {"absolute", {FixtureEntry::Symlink, "jre/lib/passwd", "/etc/passwd", 0777}, outside},
      {"to the destination itself", {FixtureEntry::Symlink, "jre/lib/top", "../..", 0777}, outside},
      {"to nothing", {FixtureEntry::Symlink, "jre/lib/none", "missing", 0777},
       "failed to unpack `jre/lib/none` into `" + dest_text + "`: No such file or directory (os error 2)"},
      {"to a folder", {FixtureEntry::Symlink, "jre/lib/dir", "../bin", 0777},
       "failed to unpack `jre/lib/dir` into `" + dest_text + "`: Is a directory (os error 21)"},
      {"a loop", {FixtureEntry::Symlink, "jre/lib/self", "self", 0777},
       "failed to unpack `jre/lib/self` into `" + dest_text + "`: Too many levels of symbolic links (os error 40)"},
  };
  // The secret file exists, so "up and out" is refused for leaving the destination, not for
  // lacking a target.
  test::write_text(disk_->point() / "secret", "not the runtime's");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Each archive also holds a regular file, so the check below shows that a failed link takes
    // that file away too.
    const fs::path a = archive({{FixtureEntry::File, "jre/bin/java", "#!/bin/sh\n", 0755}, row.link});
    const auto r = extract_archive(a, disk_->point() / "jre-17");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), row.error);
    // fs::is_empty throws when the path is missing, so this also requires the destination folder
    // itself to remain.
    EXPECT_TRUE(fs::is_empty(disk_->point() / "jre-17")) << "what the unpack added goes";
  }
}

}  // namespace
}  // namespace vella::platform
