// Unpacking of runtime archives, and of hostile ones that try to write elsewhere.

#include "platform/archive/extract.hpp"
#include "support/archive_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>

namespace {

namespace fs = std::filesystem;
using namespace vella;
using test::FixtureEntry;
using test::FixtureFormat;

// One table row: the entries written into an archive of `format`, then what extract_archive must
// answer and leave behind.
struct Case {
  const char* label;
  FixtureFormat format;
  std::vector<FixtureEntry> entries;
  // None: success expected; else the error's beginning.
  std::optional<std::string> error_prefix;
  // Files expected under the destination, with their content.
  std::map<std::string, std::string> files{};
  // Cuts the written archive to half its size before unpacking.
  bool truncate = false;
  // When set, this is passed to the fixture writer with the entries; the encrypted-entry row
  // expects the unpack to refuse the result.
  const char* passphrase = nullptr;
};

// Lets gtest show a failing row by its label rather than as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// Everything below `root` except the destination, the archive and the (empty) outside folder.
std::vector<std::string> strays(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = it->path().lexically_relative(root).string();
    // Whatever lies under the destination is checked through `files` instead, so only paths
    // elsewhere count as strays.
    if (rel == "dest" || rel.starts_with("dest/")) {
      if (it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    // The outside folder has its own emptiness check, and the archive is the test's own input.
    if (rel == "outside" || rel.starts_with("archive.")) continue;
    out.push_back(rel);
  }
  return out;
}

// Replaced in entry names and data by the absolute path of the per-test outside folder, which is
// known only once the temporary folder exists.
const std::string kOutsideMarker = "@OUTSIDE@";

std::vector<FixtureEntry> with_outside(std::vector<FixtureEntry> entries, const fs::path& outside) {
  for (auto& e : entries) {
    // Only the first occurrence in each name and each data string is replaced.
    if (auto p = e.name.find(kOutsideMarker); p != std::string::npos) e.name.replace(p, kOutsideMarker.size(), outside.string());
    if (auto p = e.data.find(kOutsideMarker); p != std::string::npos) e.data.replace(p, kOutsideMarker.size(), outside.string());
  }
  return entries;
}

std::vector<Case> cases() {
  using E = FixtureEntry;
  // What the runtime rows expect to read back from bin/java.
  const std::string java = "#!/bin/sh\necho fake-java \"$@\"\n";
  // Zip and tar differ. A zip entry drops its first path component and loses any drive, root or
  // ".." parts, so "D:\Win\sys\y.dll" becomes sys/y.dll. Tar strips a drive or root but keeps the
  // rest, so C:/Windows/x.dll becomes Windows/x.dll; it skips entries that climb out and refuses
  // links that lead outside. Rows with an empty `files` only check that nothing escapes.
  return {
      {"zip runtime: top folder dropped", FixtureFormat::Zip, test::runtime_entries(), std::nullopt,
       {{"bin/java", java}, {"release", "JAVA_VERSION=\"21.0.6\"\n"}}},
      {"zip ../ entry lands inside", FixtureFormat::Zip, {{E::File, "../../evil.txt", "x"}}, std::nullopt, {{"evil.txt", "x"}}},
      {"zip absolute path", FixtureFormat::Zip, {{E::File, "@OUTSIDE@/abs.txt", "x"}, {E::File, "/abs/lib/x.so", "y"}},
       std::nullopt, {{"lib/x.so", "y"}}},
      {"zip drive prefix", FixtureFormat::Zip, {{E::File, "C:/Windows/x.dll", "x"}, {E::File, "D:\\Win\\sys\\y.dll", "y"}},
       std::nullopt, {{"x.dll", "x"}, {"sys/y.dll", "y"}}},
      {"zip symlink out, then a file through it", FixtureFormat::Zip,
       {{E::Symlink, "top/link", "@OUTSIDE@"}, {E::File, "top/link/pwned", "x"}}, "Not a directory"},
      {"zip entry that sanitises to nothing", FixtureFormat::Zip, {{E::File, "..", "x"}}, "Is a directory (os error 21)"},
      {"zip encrypted entry", FixtureFormat::Zip, {{E::File, "top/secret", "x"}},
       "unsupported Zip archive: Password required to decrypt file", {}, false, "pw"},
      {"zip truncated", FixtureFormat::Zip, test::runtime_entries(), "invalid Zip archive: ", {}, true},
      {"tar runtime keeps its paths", FixtureFormat::TarGz, test::runtime_entries(), std::nullopt,
       {{"jre-21.0.6-full/bin/java", java}}},
      {"tar ../ entry skipped", FixtureFormat::TarGz, {{E::File, "../x", "evil"}, {E::File, "a/../../y", "evil"}, {E::File, "ok", "fine"}},
       std::nullopt, {{"ok", "fine"}}},
      {"tar absolute path stripped", FixtureFormat::TarGz, {{E::File, "@OUTSIDE@/abs.txt", "x"}}, std::nullopt, {}},
      {"tar drive prefix stripped", FixtureFormat::TarGz, {{E::File, "C:/Windows/x.dll", "x"}}, std::nullopt,
       {{"Windows/x.dll", "x"}}},
      {"tar symlink out, then a file through it", FixtureFormat::TarGz,
       {{E::Symlink, "link", "@OUTSIDE@"}, {E::File, "link/pwned", "x"}}, "trying to unpack outside of destination path: "},
      {"tar relative symlink out, then a file through it", FixtureFormat::TarGz,
       {{E::Dir, "d/", "", 0755}, {E::Symlink, "d/up", "../../outside"}, {E::File, "d/up/pwned", "x"}},
       "trying to unpack outside of destination path: "},
      {"tar hard link to /etc/passwd", FixtureFormat::TarGz, {{E::Hardlink, "passwd", "/etc/passwd"}},
       "trying to unpack outside of destination path: "},
      {"tar hard link climbing out", FixtureFormat::TarGz, {{E::Hardlink, "passwd", "../../../../etc/passwd"}},
       "trying to unpack outside of destination path: "},
      {"tar hard link through a symlink out", FixtureFormat::TarGz,
       {{E::Symlink, "etc", "/etc"}, {E::Hardlink, "passwd", "etc/passwd"}}, "trying to unpack outside of destination path: "},
      {"tar entries that sanitise to nothing are skipped", FixtureFormat::TarGz,
       {{E::Dir, "./", "", 0755}, {E::Dir, "/", "", 0755}, {E::File, "ok", "fine"}}, std::nullopt, {{"ok", "fine"}}},
      {"tar truncated gzip stream", FixtureFormat::TarGz,
       {{E::File, "big", std::string(200000, 'a') + std::string(200000, 'b')}}, "failed to unpack `big` into `", {}, true},
  };
}

// Each row of cases() runs as its own test instance.
class HostileArchive : public ::testing::TestWithParam<Case> {};

TEST_P(HostileArchive, WritesNothingOutsideTheDestination) {
  const Case& c = GetParam();
  test::TempDir tmp;
  const fs::path root = tmp.path();
  const fs::path dest = root / "dest";
  const fs::path outside = root / "outside";
  fs::create_directories(dest);
  fs::create_directories(outside);
  // The extension matters, since the unpack picks the archive kind from the file name.
  const fs::path archive = root / (c.format == FixtureFormat::Zip ? "archive.zip" : "archive.tar.gz");
  test::write_archive(archive, c.format, with_outside(c.entries, outside), c.passphrase);
  if (c.truncate) fs::resize_file(archive, fs::file_size(archive) / 2);
  // The link count and modification time of /etc/passwd are compared after the unpack. A hard link
  // made to it, or a write through one, shows up even though the file lies outside the temporary
  // folder.
  struct stat passwd_before{};
  ::stat("/etc/passwd", &passwd_before);

  const auto r = platform::extract_archive(archive, dest);

  if (c.error_prefix) {
    ASSERT_FALSE(r.has_value()) << c.label;
    // The expected text is accepted anywhere in the message, not only at its start.
    EXPECT_TRUE(r.error().starts_with(*c.error_prefix) || r.error().find(*c.error_prefix) != std::string::npos)
        << c.label << ": " << r.error();
    EXPECT_FALSE(r.error().empty());
    // A failed unpack takes back what it wrote.
    EXPECT_TRUE(fs::is_empty(dest)) << c.label;
  } else {
    ASSERT_TRUE(r.has_value()) << c.label << ": " << r.error();
  }
  for (const auto& [rel, content] : c.files) {
    std::string want = content;
    // Expected contents get the same marker replacement as the entries.
    if (auto p = want.find(kOutsideMarker); p != std::string::npos) want.replace(p, kOutsideMarker.size(), outside.string());
    EXPECT_EQ(test::read_file(dest / rel), want) << c.label << ": " << rel;
  }
  EXPECT_TRUE(fs::is_empty(outside)) << c.label;
  // The temporary root must hold nothing besides dest, outside and the archive itself.
  EXPECT_EQ(strays(root), std::vector<std::string>{}) << c.label;
  struct stat passwd_after{};
  ::stat("/etc/passwd", &passwd_after);
  EXPECT_EQ(passwd_before.st_nlink, passwd_after.st_nlink) << c.label;
  EXPECT_EQ(passwd_before.st_mtime, passwd_after.st_mtime) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileArchive, ::testing::ValuesIn(cases()), [](const auto& param_info) {
  std::string n;
  // Test names allow only letters, digits and underscores, so every other character becomes '_':
  // "zip ../ entry lands inside" is named zip_____entry_lands_inside. The cast keeps std::isalnum
  // defined for bytes above 127.
  for (char ch : std::string(param_info.param.label)) n.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
  return n;
});

TEST(ExtractArchive, RuntimeJavaKeepsItsExecuteBit) {
  for (auto format : {FixtureFormat::Zip, FixtureFormat::TarGz}) {
    test::TempDir tmp;
    // The upper-case "ZIP" and the "TGZ" short form must still be recognised as archives.
    const fs::path archive = tmp.path() / (format == FixtureFormat::Zip ? "rt.ZIP" : "rt.TGZ");
    test::write_archive(archive, format, test::runtime_entries("top"));
    ASSERT_TRUE(platform::extract_archive(archive, tmp.path() / "d").has_value());
    // Zip drops the top folder, while tar keeps it.
    const fs::path java = format == FixtureFormat::Zip ? tmp.path() / "d/bin/java" : tmp.path() / "d/top/bin/java";
    struct stat st{};
    ASSERT_EQ(::stat(java.c_str(), &st), 0);
    // Owner execute bit.
    EXPECT_NE(st.st_mode & 0100, 0u);
    // The mask 07022 covers setuid, setgid and sticky, along with group and other write.
    EXPECT_EQ(st.st_mode & 07022, 0u);  // no set-id, no group/other write
  }
}

TEST(ExtractArchive, KindComesFromTheName) {
  test::TempDir tmp;
  const fs::path archive = tmp.path() / "runtime.7z";
  test::write_file(archive, "not an archive");
  // An unknown extension succeeds without unpacking anything, and the destination is not even
  // created.
  EXPECT_TRUE(platform::extract_archive(archive, tmp.path() / "d").has_value());
  EXPECT_FALSE(fs::exists(tmp.path() / "d"));
  const auto missing = platform::extract_archive(tmp.path() / "gone.zip", tmp.path() / "d");
  ASSERT_FALSE(missing.has_value());
  // System errors read as the path, a colon, the system's message, and its error number in
  // parentheses.
  EXPECT_EQ(missing.error(), (tmp.path() / "gone.zip").string() + ": No such file or directory (os error 2)");
}

// Where the disk refuses an entry (here a file stands where its folder goes), the error
// names the entry's path with the system's words, and what the unpack added goes.
TEST(ExtractArchive, AnEntryTheDiskRefusesIsNamed) {
  struct DiskCase {
    FixtureFormat format;
    const char* blocking;  // a file at this path of the destination
    const char* named;     // that file, not the entry that cannot be written below it
    const char* error;
  };
  // The blocking file sits where bin goes in each layout: bin for zip, whose top folder is
  // dropped, and top/bin for tar.
  for (const DiskCase& c : {DiskCase{FixtureFormat::Zip, "bin", "bin", "Not a directory (os error 20)"},
                        DiskCase{FixtureFormat::TarGz, "top/bin", "top/bin", "Not a directory (os error 20)"}}) {
    SCOPED_TRACE(c.named);
    test::TempDir tmp;
    const fs::path archive = tmp.path() / (c.format == FixtureFormat::Zip ? "rt.zip" : "rt.tar.gz");
    test::write_archive(archive, c.format, test::runtime_entries("top"));
    test::write_file(tmp.path() / "d" / c.blocking, "in the way");
    const auto r = platform::extract_archive(archive, tmp.path() / "d");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (tmp.path() / "d" / c.named).string() + ": " + c.error);
    // Neither layout's release file may remain, whatever order the entries come in.
    EXPECT_FALSE(fs::exists(tmp.path() / "d" / "release"));
    EXPECT_FALSE(fs::exists(tmp.path() / "d" / "top" / "release"));
  }
}

TEST(ExtractArchive, CorruptedZipEntryFailsItsChecksum) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / "c.zip";
  // Stored (uncompressed) so the payload can be flipped in place.
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression=store");
  archive_write_open_filename(a, file.c_str());
  // Both payloads are exactly 16 bytes; name[4] is the letter after "top/", which picks the first
  // payload for top/first.
  for (const char* name : {"top/first", "top/second"}) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, 16);
    archive_write_header(a, e);
    archive_write_data(a, name[4] == 'f' ? "FIRSTFIRSTFIRST!" : "SECONDSECONDSEC!", 16);
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  std::string bytes = test::read_file(file);
  // Stored data appears verbatim in the file, so the second payload can be found and its first
  // byte changed. The first entry stays intact and is written before the bad one is met.
  const auto at = bytes.find("SECONDSECONDSEC!");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';
  test::write_file(file, bytes);

  const auto r = platform::extract_archive(file, tmp.path() / "d");
  ASSERT_FALSE(r.has_value());
  // The whole message is the checksum text, with no path before it.
  EXPECT_EQ(r.error(), "Invalid checksum");
  EXPECT_FALSE(fs::exists(tmp.path() / "d/first"));  // what came before the bad entry goes too
}

// A page saved in an archive's place is told apart from a damaged archive: the first is
// no archive at all, the second one whose own error says what broke.
TEST(ExtractArchive, AFileThatIsNoArchiveIsToldApartFromADamagedOne) {
  const std::string page = "<!DOCTYPE html><html><body>Войдите в сеть Wi-Fi</body></html>";
  test::TempDir tmp;
  // Valid archives of each kind, kept as bytes so they can be cut in half below.
  std::map<FixtureFormat, std::string> whole;
  for (const auto format : {FixtureFormat::Zip, FixtureFormat::TarGz}) {
    const fs::path p = tmp.path() / (format == FixtureFormat::Zip ? "w.zip" : "w.tar.gz");
    test::write_archive(p, format, test::runtime_entries("top"));
    whole[format] = test::read_file(p);
  }
  struct NotArchiveCase {
    const char* what;
    const char* name;
    std::string bytes;
    bool not_archive;
  };
  const NotArchiveCase cases[] = {
      {"page as tar.gz", "rt.tar.gz", page, true},
      {"page as zip", "rt.zip", page, true},
      {"empty file", "rt.tar.gz", "", true},
      {"tar.gz cut short", "rt.tar.gz", whole[FixtureFormat::TarGz].substr(0, whole[FixtureFormat::TarGz].size() / 2), false},
      {"zip cut short", "rt.zip", whole[FixtureFormat::Zip].substr(0, whole[FixtureFormat::Zip].size() / 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case writes under a folder named after it, since several cases share a file name.
    const fs::path archive = tmp.path() / c.what / c.name;
    test::write_file(archive, c.bytes);
    // Unlike extract_archive, unpack_archive answers an error carrying flags rather than bare
    // text.
    const auto r = platform::unpack_archive(archive, tmp.path() / c.what / "d", {}, {}, {});
    ASSERT_FALSE(r.has_value());
    // `local` stays false for every case here, the empty file included.
    EXPECT_FALSE(r.error().local) << r.error().text;
    EXPECT_EQ(r.error().not_archive, c.not_archive) << r.error().text;
  }
}

TEST(ZipEntryPath, FollowsTheComponentRules) {
  // "/abs/lib/x.dll" loses its root, then "abs" as the top folder. "a/../b/c" gives b/c, so ".."
  // is dropped rather than resolved against "a". A single-part name stays whole, a NUL ends the
  // name, and ".." leaves nothing.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"jre-21.0.6-full/", "jre-21.0.6-full"}, {"jre-21.0.6-full/bin/", "bin"},
      {"jre-21.0.6-full/bin/java", "bin/java"}, {"readme.txt", "readme.txt"},
      {"/abs/lib/x.dll", "lib/x.dll"},         {"a/../b/c", "b/c"},
      {"a\\b\\c", "b/c"},                      {"\\\\server\\share\\top\\x", "x"},
      {std::string("top/na\0me", 9), "na"},    {"..", ""},
  };
  for (const auto& [stored, rel] : table) EXPECT_EQ(platform::zip_entry_relative_path(stored).string(), rel) << stored;
}

}  // namespace
