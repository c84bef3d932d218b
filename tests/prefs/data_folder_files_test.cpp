// Files of the data folder that are not what they should be: FIFOs, devices, folders,
// huge files and links. None may block start-up, eat memory or lose a link.

#include "core/app_core.hpp"
#include "core/data_folder.hpp"
#include "core/prefs.hpp"
#include "net/mirror_table.hpp"
#include "support/command_env.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

namespace vella::core {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Runs `work` on a thread of its own and waits a bounded time: a read that blocks on
// a FIFO fails the test instead of hanging it (the stuck thread is left behind).
bool finishes_within(std::chrono::seconds limit, std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  std::thread([done, work = std::move(work)] {
    work();
    done->set_value();
  }).detach();
  return fut.wait_for(limit) == std::future_status::ready;
}

enum class Kind { Fifo, LinkToDevZero, LinkToFifo, Folder, Huge };

struct FileCase {
  const char* name;
  Kind kind;
  // What stands at the file's place afterwards and beside it as ".bad".
  fs::file_type after;
  fs::file_type aside;  // not_found: nothing set aside
};

void make(Kind kind, const fs::path& path, const fs::path& spare) {
  fs::create_directories(path.parent_path());
  switch (kind) {
    case Kind::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Kind::LinkToDevZero:
      fs::create_symlink("/dev/zero", path);
      break;
    case Kind::LinkToFifo:
      ASSERT_EQ(::mkfifo(spare.c_str(), 0600), 0);
      fs::create_symlink(spare, path);
      break;
    case Kind::Folder:
      fs::create_directories(path / "inside");
      break;
    case Kind::Huge: {
      // 1 GiB without using the disk.
      std::ofstream(path) << "{\"memory_mb\":";
      fs::resize_file(path, 1ull << 30);
      break;
    }
  }
}

const FileCase kCases[] = {
    {"fifo", Kind::Fifo, fs::file_type::regular, fs::file_type::fifo},
    {"link to /dev/zero", Kind::LinkToDevZero, fs::file_type::regular, fs::file_type::symlink},
    {"link to a fifo", Kind::LinkToFifo, fs::file_type::regular, fs::file_type::symlink},
    {"folder", Kind::Folder, fs::file_type::directory, fs::file_type::not_found},
    {"1 GiB file", Kind::Huge, fs::file_type::regular, fs::file_type::regular},
};

class DataFolderFiles : public ::testing::Test {
 protected:
  test::CommandEnv env;
  fs::path dir = env.data_dir();
  fs::path spare = env.appdata() / "elsewhere.fifo";
};

TEST_F(DataFolderFiles, PrefsThatIsNoUsableFileGivesTheDefaultsAtOnce) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "prefs.json";
    fs::remove_all(dir);
    fs::remove(spare);
    make(c.kind, path, spare);
    Prefs got;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(finishes_within(20s, [&] { got = load_prefs_file(path); }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(got, default_prefs());
    EXPECT_EQ(fs::symlink_status(path).type(), c.after);
    if (c.after == fs::file_type::regular) {
      EXPECT_EQ(read(path), serialize_prefs(default_prefs()));
    }
    EXPECT_EQ(fs::symlink_status(path.string() + ".bad").type(), c.aside);
    // The link is set aside, never what it points at.
    if (c.kind == Kind::LinkToFifo) {
      EXPECT_EQ(fs::symlink_status(spare).type(), fs::file_type::fifo);
    }
  }
}

TEST_F(DataFolderFiles, MirrorCacheThatIsNoUsableFileIsPassedOver) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "mirrors.json";
    fs::remove_all(dir);
    fs::remove(spare);
    make(c.kind, path, spare);
    net::MirrorState table = net::build_mirror_state("http://127.0.0.1:9");
    ASSERT_TRUE(finishes_within(20s, [&] { net::load_mirror_cache(table, path); }));
    EXPECT_EQ(table.mirrors.size(), 1u);
    EXPECT_EQ(table.cache_path, path);
    // Out of the way of the next list's cache, unless it is a folder.
    const bool moved = c.aside != fs::file_type::not_found;
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !moved);
  }
}

TEST_F(DataFolderFiles, BuildingTheCoreDoesNotBlockOnAFifoCache) {
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "mirrors.json").c_str(), 0600), 0);
  ASSERT_TRUE(finishes_within(20s, [] { (void)build_app_core("http://127.0.0.1:9", {.machine_id = [] {
                                                                 return std::string(64, 'a');
                                                               }}); }));
}

TEST_F(DataFolderFiles, PrefsBehindALinkKeepsTheLinkAndTheMode) {
  const fs::path real_dir = env.appdata() / "synced";
  fs::create_directories(real_dir);
  fs::create_directories(dir);
  const fs::path target = real_dir / "vella-prefs.json";
  const fs::path path = dir / "prefs.json";
  std::ofstream(target) << R"({"memory_mb":2048})";
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  fs::create_symlink("../synced/vella-prefs.json", path);

  EXPECT_EQ(load_prefs_file(path).memory_mb, 2048u);
  Prefs p = default_prefs();
  p.memory_mb = 6144;
  ASSERT_TRUE(store_prefs_file(path, p));
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(fs::read_symlink(path), "../synced/vella-prefs.json");
  EXPECT_EQ(read(target), serialize_prefs(p));
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(load_prefs_file(path), p);

  // An unusable file behind the link is kept as ".bad" and the defaults go through the link.
  std::ofstream(target, std::ios::trunc) << "not json";
  EXPECT_EQ(load_prefs_file(path), default_prefs());
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(read(target), serialize_prefs(default_prefs()));
  EXPECT_EQ(read(path.string() + ".bad"), "not json");

  // Nothing is left beside either.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(real_dir)) entries += e.path().extension() == ".tmp" ? 100 : 1;
  EXPECT_EQ(entries, 1u);
}

TEST_F(DataFolderFiles, ADanglingLinkIsWrittenThroughToItsTarget) {
  fs::create_directories(dir);
  const fs::path path = dir / "prefs.json";
  fs::create_symlink("real-prefs.json", path);
  EXPECT_EQ(load_prefs_file(path), default_prefs());
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(read(dir / "real-prefs.json"), serialize_prefs(default_prefs()));
}

TEST_F(DataFolderFiles, ADataFolderMadeAgainIsPrivateWhateverTheUmask) {
  const mode_t old_umask = ::umask(0);
  AppCore core = build_app_core("http://127.0.0.1:9", {.machine_id = [] { return std::string(64, 'a'); }});
  const mode_t first = mode_of(dir);
  // Removed while the launcher runs; the next store makes it again.
  fs::remove_all(dir);
  const auto stored = store_prefs(core, default_prefs());
  const mode_t again = mode_of(dir);
  ::umask(old_umask);
  EXPECT_EQ(first, 0700u);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(again, 0700u);
  EXPECT_EQ(read(dir / "prefs.json"), serialize_prefs(default_prefs()));
}

}  // namespace
}  // namespace vella::core
