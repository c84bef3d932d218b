// Unpacking bounded by what a runtime can need: bombs of bytes, entries, folders or
// depth stop at the limit, a cancel stops between entries, a refusing disk is named, and every failure takes back what
// it wrote while what was there before stays.

#include "platform/archive/extract.hpp"
#include "platform/owned_folder.hpp"
#include "support/archive_fixture.hpp"
#include "support/child_text.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>

namespace {

namespace fs = std::filesystem;
using namespace vella;
using test::FixtureEntry;
using test::FixtureFormat;

constexpr std::uint64_t kMiB = 1024 * 1024;
// What an unpack that stops says, word for word.
constexpr const char* kTooLarge = "archive unpacks to more than the allowed size";
constexpr const char* kTooDeep = "archive holds a path deeper or longer than allowed";
constexpr const char* kCancelled = "unpacking cancelled";

// An archive of `files` entries of `each` zero bytes, written a block at a time so the
// test never holds the expanded size.
void write_bomb(const fs::path& path, FixtureFormat format, std::size_t files, std::uint64_t each) {
  archive* a = archive_write_new();
  if (format == FixtureFormat::Zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  const std::string block(64 * 1024, '\0');
  for (std::size_t i = 0; i < files; ++i) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, ("top/lib/part" + std::to_string(i)).c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(each));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    for (std::uint64_t left = each; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      archive_write_data(a, block.data(), n);
      left -= n;
    }
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

const char* suffix(FixtureFormat f) { return f == FixtureFormat::Zip ? "rt.zip" : "rt.tar.gz"; }

struct BoundCase {
  const char* name;
  FixtureFormat format;
  std::size_t files;
  std::uint64_t each;
  platform::UnpackLimits limits;
  // Answers true at this call of the cancel question (0: never).
  int cancel_at_call = 0;
  std::string error;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class UnpackBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(UnpackBounds, StopsAtTheLimitAndLeavesOnlyWhatWasThere) {
  const BoundCase& c = GetParam();
  test::TempDir tmp;
  // The runtime folder as the provisioning has it: the archive inside, and a file the
  // caller keeps.
  const fs::path dest = tmp.path() / "jre-21";
  fs::create_directories(dest);
  const fs::path archive = dest / suffix(c.format);
  write_bomb(archive, c.format, c.files, c.each);
  test::write_file(dest / "keep", "mine");
  const auto archive_size = fs::file_size(archive);

  int calls = 0;
  const std::function<bool()> cancelled = [&] { return c.cancel_at_call != 0 && ++calls >= c.cancel_at_call; };
  if (test::kMemoryMeasurable) test::reset_peak_memory();
  const auto r = platform::extract_archive(archive, dest, cancelled, c.limits);

  ASSERT_FALSE(r.has_value()) << c.name;
  EXPECT_EQ(r.error(), c.error) << c.name;
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dest)) left.push_back(e.path().lexically_relative(dest).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"keep", suffix(c.format)})) << c.name;
  EXPECT_EQ(test::read_file(dest / "keep"), "mine");
  EXPECT_EQ(fs::file_size(archive), archive_size);
  if (test::kMemoryMeasurable) {
    EXPECT_LT(test::peak_memory_bytes(), 200 * kMiB) << c.name;
  }
}

const BoundCase kBounds[] = {
    // 64 MiB of zeros in a few hundred kilobytes, against an 8 MiB limit.
    {"ZipBomb", FixtureFormat::Zip, 1, 64 * kMiB, {.max_bytes = 8 * kMiB}, 0, kTooLarge},
    {"TarGzBomb", FixtureFormat::TarGz, 1, 64 * kMiB, {.max_bytes = 8 * kMiB}, 0, kTooLarge},
    {"ZipBombSpreadOverFiles", FixtureFormat::Zip, 16, 4 * kMiB, {.max_bytes = 8 * kMiB}, 0,
     kTooLarge},
    {"TooManyEntries", FixtureFormat::TarGz, 300, 1, {.max_entries = 100}, 0, kTooLarge},
    {"ZipCancelBetweenEntries", FixtureFormat::Zip, 40, 1024, {}, 20, kCancelled},
    {"TarGzCancelBetweenEntries", FixtureFormat::TarGz, 40, 1024, {}, 20, kCancelled},
    // One large entry: the question is asked between its blocks as well.
    {"CancelInsideALargeEntry", FixtureFormat::TarGz, 1, 16 * kMiB, {}, 5, kCancelled},
};

INSTANTIATE_TEST_SUITE_P(Table, UnpackBounds, ::testing::ValuesIn(kBounds),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(UnpackBounds, DefaultLimitIsWellUnderFourGibibytes) {
  const platform::UnpackLimits limits;
  EXPECT_GE(limits.max_bytes, 512 * kMiB);  // real runtimes unpack to a few hundred megabytes
  EXPECT_LE(limits.max_bytes, 1024 * kMiB);
}

// `depth` folders, each named `name`, as a path ending in "/".
std::string chain(int depth, const std::string& name = "d") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += name + "/";
  return s;
}

std::vector<std::string> top_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

struct DeepCase {
  const char* name;
  FixtureFormat format;
  std::vector<FixtureEntry> entries;
  platform::UnpackLimits limits;
  std::optional<std::string> error;  // none: it unpacks
  std::string made{};                 // then a file it wrote, relative to the destination
};

void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.name; }

class DeepArchive : public ::testing::TestWithParam<DeepCase> {};

// An archive that nests deep is refused and leaves only what was there; refused or
// not, the next provisioning's wipe of the runtime folder takes everything.
TEST_P(DeepArchive, IsRefusedOrWipedWhole) {
  const DeepCase& c = GetParam();
  test::TempDir tmp;
  const fs::path dest = tmp.path() / "jre-21";
  fs::create_directories(dest);
  const fs::path archive = dest / suffix(c.format);
  test::write_archive(archive, c.format, c.entries);
  test::write_file(dest / "keep", "mine");

  const auto r = platform::extract_archive(archive, dest, {}, c.limits);
  if (c.error) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), *c.error);
    EXPECT_EQ(top_names(dest), (std::vector<std::string>{"keep", suffix(c.format)}));
  } else {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(fs::is_regular_file(dest / c.made)) << c.made;
  }
  auto base = platform::OwnedFolder::open(tmp.path(), false);
  ASSERT_TRUE(base) << base.error();
  const auto wiped = base->remove_tree("jre-21");
  EXPECT_TRUE(wiped) << wiped.error();
  EXPECT_FALSE(fs::exists(dest));
}

std::vector<FixtureEntry> files_under(const std::string& folder, int files) {
  std::vector<FixtureEntry> e;
  for (int i = 0; i < files; ++i) e.push_back({FixtureEntry::File, folder + "f" + std::to_string(i), "x"});
  return e;
}

// A link whose target names 1,000 folders: writing through it makes them all.
std::vector<FixtureEntry> deep_through_a_link() {
  return {{FixtureEntry::Symlink, "L", chain(1000).substr(0, 1999)}, {FixtureEntry::File, "L/f", "x"},
          {FixtureEntry::File, "g", "y"}};
}

// `paths` files, each under its own chain of `depth` folders.
std::vector<FixtureEntry> many_deep_folders(int paths, int depth) {
  std::vector<FixtureEntry> e;
  for (int i = 0; i < paths; ++i)
    e.push_back({FixtureEntry::File, "p" + std::to_string(i) + "/" + chain(depth - 1) + "f", "x"});
  return e;
}

// With a file "f0" in it, 64 parts of 1,024 bytes in all: as deep and long as a
// manifest path may be.
const std::string kAtTheLimits = chain(62, std::string(15, 'n')) + std::string(29, 'n') + "/";

const DeepCase kDeep[] = {
    {"TarEntryAThousandFoldersDeep", FixtureFormat::TarGz, files_under(chain(1000), 1), {},
     kTooDeep},
    {"ZipEntryAThousandFoldersDeep", FixtureFormat::Zip, files_under("top/" + chain(1000), 1), {},
     kTooDeep},
    {"HundredFilesUnderAThousandFolders", FixtureFormat::TarGz, files_under(chain(1000), 100), {},
     kTooDeep},
    {"EntryPathTooLong", FixtureFormat::TarGz, files_under(chain(5, std::string(250, 'n')), 1), {},
     kTooDeep},
    {"EntryPathAtTheLimits", FixtureFormat::TarGz, files_under(kAtTheLimits, 1), {}, std::nullopt, kAtTheLimits + "f0"},
    {"FoldersCountAsEntries", FixtureFormat::TarGz, many_deep_folders(10, 20), {.max_entries = 100},
     kTooLarge},
    {"FoldersALinkLeadsToCountAsEntries", FixtureFormat::TarGz, deep_through_a_link(), {.max_entries = 100},
     kTooLarge},
    {"ALinkBuildsATreeDeeperThanAnyPath", FixtureFormat::TarGz, deep_through_a_link(), {}, std::nullopt,
     chain(1000) + "f"},
};

INSTANTIATE_TEST_SUITE_P(Table, DeepArchive, ::testing::ValuesIn(kDeep),
                         [](const auto& row) { return std::string(row.param.name); });

// The unpack in a child whose files may not grow past 1 MiB: the disk's refusal comes
// back with the system's reason, and what was written is gone.
std::string unpack_on_a_refusing_disk(const fs::path& archive, const fs::path& dest) {
  return test::text_from_child(
      [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{kMiB, kMiB};
        return ::setrlimit(RLIMIT_FSIZE, &small) == 0;
      },
      [&] {
        const auto r = platform::extract_archive(archive, dest);
        return r ? std::string("ok") : r.error();
      });
}

TEST(UnpackBounds, DiskRefusalNamesTheSystemsReason) {
  for (auto format : {FixtureFormat::Zip, FixtureFormat::TarGz}) {
    test::TempDir tmp;
    const fs::path archive = tmp.path() / suffix(format);
    write_bomb(archive, format, 1, 4 * kMiB);
    const std::string error = unpack_on_a_refusing_disk(archive, tmp.path() / "d");
    EXPECT_NE(error.find("File too large (os error 27)"), std::string::npos) << error;
    EXPECT_TRUE(!fs::exists(tmp.path() / "d") || fs::is_empty(tmp.path() / "d")) << error;
  }
}

}  // namespace
