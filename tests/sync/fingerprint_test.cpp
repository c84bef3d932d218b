// The pack fingerprint: the map a tree gives, cancellation, and trees that try to
// make the walk loop, leave the pack folder, block or never finish.

#include "sync/fingerprint.hpp"

#include "core/flags.hpp"
#include "platform/crypto.hpp"
#include "support/descriptor_limit.hpp"
#include "support/temp_dir.hpp"
#include "sync_fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <chrono>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vella::sync {
namespace {

namespace fs = std::filesystem;
using crypto::sha256_hex;
using test::write_file;

class FingerprintTest : public ::testing::Test {
 protected:
  void SetUp() override { core::cancel_requested.store(false); }
  void TearDown() override { core::cancel_requested.store(false); }
  fs::path pack() const { return tmp.path() / "techno"; }
  Fingerprint run(HashSettings s = {}) {
    auto got = fingerprint_pack_dir(tmp.path(), " techno ", s);
    EXPECT_TRUE(got.has_value()) << got.error();
    return got.value_or(Fingerprint{});
  }
  test::TempDir tmp;
};

TEST_F(FingerprintTest, EveryFileByItsRelativePath) {
  write_file(pack() / "client.jar", "jar");
  write_file(pack() / "mods" / "A.jar", "mod");
  write_file(pack() / "config" / "deep" / "x.toml", "k=1");
  write_file(pack() / ".optional_off" / "mods" / "opt.jar", "opt");
  write_file(pack() / "empty.txt", "");
  fs::create_directories(pack() / "only" / "empty" / "folders");
  const Fingerprint want{
      {"client.jar", sha256_hex("jar")},
      {"mods/A.jar", sha256_hex("mod")},
      {"config/deep/x.toml", sha256_hex("k=1")},
      {".optional_off/mods/opt.jar", sha256_hex("opt")},
      {"empty.txt", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  EXPECT_EQ(run(), want);
  EXPECT_EQ(run(HashSettings{.workers = 1}), want);
}

TEST_F(FingerprintTest, ManyWorkersGiveWhatOneGives) {
  std::string big(3u << 20, 'x');  // several reads of 1 MiB
  for (int i = 0; i < 300; ++i) write_file(pack() / fmt::format("d{}", i % 7) / fmt::format("f{}.cfg", i), std::to_string(i));
  for (int i = 0; i < 4; ++i) write_file(pack() / "libraries" / fmt::format("big{}.jar", i), big + char('a' + i));
  const Fingerprint one = run(HashSettings{.workers = 1});
  EXPECT_EQ(one.size(), 304u);
  EXPECT_EQ(one.at("libraries/big2.jar"), sha256_hex(big + 'c'));
  EXPECT_EQ(run(HashSettings{.workers = 8}), one);
}

TEST_F(FingerprintTest, MissingOrEmptyFolderGivesNothingEvenWhenCancelled) {
  core::cancel_requested.store(true);
  EXPECT_EQ(fingerprint_pack_dir(tmp.path(), "techno"), Fingerprint{});  // missing
  fs::create_directories(pack());
  EXPECT_EQ(fingerprint_pack_dir(tmp.path(), "techno"), Fingerprint{});  // nothing to take
  write_file(pack() / "a.txt", "a");
  auto got = fingerprint_pack_dir(tmp.path(), "techno");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Запуск отменён");
}

TEST_F(FingerprintTest, CancelWhileHashingStopsBeforeTheNextFile) {
  // The flag goes up the moment the largest file (hashed first or second) is opened.
  for (int i = 0; i < 20; ++i) write_file(pack() / fmt::format("f{}", i), std::string(4u << 20, 'a'));
  write_file(pack() / "trigger", std::string(8u << 20, 't'));
  const int in = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(::inotify_add_watch(in, (pack() / "trigger").c_str(), IN_OPEN), 0);
  std::atomic<bool> cancel{false};
  std::thread watcher([&] {
    pollfd p{in, POLLIN, 0};
    if (::poll(&p, 1, 20000) == 1) cancel.store(true);
  });
  Fingerprint map;
  const auto completed = hash_tree_files(pack(), map, cancel, HashSettings{.workers = 1});
  watcher.join();
  ::close(in);
  EXPECT_TRUE(cancel.load());
  EXPECT_EQ(completed, false);
  EXPECT_TRUE(map.empty());  // a cancelled walk gives nothing back
}

// Each file is opened by the walk and waits open for a hashing thread: the waiting ones
// are bounded by what the process may hold, so a pack of many more files than that is
// hashed whole.
TEST_F(FingerprintTest, ManyMoreFilesThanDescriptorsAreAllHashed) {
  Fingerprint want;
  for (int i = 0; i < 400; ++i) {
    const std::string rel = fmt::format("d{}/sub/f{}.cfg", i % 4, i);
    write_file(pack() / rel, rel);
    want[rel] = sha256_hex(rel);
  }
  Fingerprint map;
  std::atomic<bool> cancel{false};
  std::expected<bool, std::string> done;
  test::with_few_descriptors([&] { done = hash_tree_files(pack(), map, cancel, HashSettings{.workers = 8}); }, 40);
  EXPECT_EQ(done, true);
  EXPECT_EQ(map, want);
}

TEST_F(FingerprintTest, HostileTree) {
  write_file(pack() / "mods" / "a.jar", "a");
  write_file(tmp.path() / "outside" / "secret.txt", "secret");
  fs::create_directory_symlink(".", pack() / "self");                   // loop to the pack folder
  fs::create_directory_symlink("..", pack() / "mods" / "up");           // loop to a parent
  fs::create_symlink("loop2", pack() / "loop1");                        // link chain that never ends
  fs::create_symlink("loop1", pack() / "loop2");
  // The player's links out of the pack folder are followed, like any other.
  fs::create_directory_symlink(tmp.path() / "outside", pack() / "out");
  fs::create_symlink(tmp.path() / "outside" / "secret.txt", pack() / "secret.txt");
  fs::create_symlink("gone.jar", pack() / "dangling.jar");
  fs::create_symlink("mods/a.jar", pack() / "alias.jar");               // a file link inside: followed
  fs::create_directory_symlink("mods", pack() / "mods-link");           // a folder reached twice
  ASSERT_EQ(::mkfifo((pack() / "pipe.jar").c_str(), 0644), 0);
  write_file(pack() / "bad\xff-name.jar", "x");                        // not UTF-8: left out

  fs::create_directory_symlink(pack(), tmp.path() / "outside" / "back");  // a loop through the outside
  const Fingerprint want{{"mods/a.jar", sha256_hex("a")},
                         {"alias.jar", sha256_hex("a")},
                         {"out/secret.txt", sha256_hex("secret")},
                         {"secret.txt", sha256_hex("secret")}};
  EXPECT_EQ(run(), want);
}

TEST_F(FingerprintTest, FolderLinkInsideIsWalkedWhenItIsTheOnlyWay) {
  write_file(tmp.path() / "store" / "x.cfg", "x");
  fs::create_directories(pack() / "real");
  fs::rename(tmp.path() / "store", pack() / "real" / "store");
  fs::create_directory_symlink("real/store", pack() / "config");
  // "real/store" is walked by its own path; the link adds no second copy.
  EXPECT_EQ(run(), (Fingerprint{{"real/store/x.cfg", sha256_hex("x")}}));
}

TEST_F(FingerprintTest, UnreadableFolderAndFileAreLeftOut) {
  write_file(pack() / "ok.txt", "ok");
  write_file(pack() / "locked" / "in.txt", "in");
  write_file(pack() / "locked.txt", "no");
  fs::permissions(pack() / "locked", fs::perms::none);
  fs::permissions(pack() / "locked.txt", fs::perms::none);
  Fingerprint map;
  std::atomic<bool> cancel{false};
  bool done = false;
  const bool dropped = test::run_obeying_permissions([&] { done = hash_tree_files(pack(), map, cancel) == true; });
  fs::permissions(pack() / "locked", fs::perms::owner_all);
  if (!dropped) GTEST_SKIP() << "running as root and the permission-bypassing capabilities cannot be dropped";
  EXPECT_TRUE(done);
  EXPECT_EQ(map, (Fingerprint{{"ok.txt", sha256_hex("ok")}}));
}

TEST_F(FingerprintTest, FileThatKeepsGrowingWhileHashed) {
  // A writer appends as fast as it can; the walk takes what was there at open and ends.
  write_file(pack() / "latest.log", std::string(8u << 20, 'l'));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const int fd = ::open((pack() / "latest.log").c_str(), O_WRONLY | O_APPEND);
    const std::string chunk(1u << 20, 'w');
    for (int i = 0; i < 1024 && !stop.load(); ++i) (void)!::write(fd, chunk.data(), chunk.size());
    ::close(fd);
  });
  const auto start = std::chrono::steady_clock::now();
  const Fingerprint map = run();
  stop.store(true);
  writer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->second.size(), 64u);
}

TEST_F(FingerprintTest, FileThatShrinksWhileHashed) {
  write_file(pack() / "a.bin", std::string(16u << 20, 'a'));
  // Cut at the first read of the hashing, so the file shrinks under the reads that follow.
  const int in = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(::inotify_add_watch(in, (pack() / "a.bin").c_str(), IN_ACCESS), 0);
  std::thread cutter([&] {
    pollfd p{in, POLLIN, 0};
    std::error_code ignored;  // a cut that fails leaves the file whole, which the checks below allow
    if (::poll(&p, 1, 20000) == 1) std::filesystem::resize_file(pack() / "a.bin", 1000, ignored);
  });
  const Fingerprint map = run();
  cutter.join();
  ::close(in);
  // Never a crash or a wait, and the digest is that of bytes the file really held: a
  // run of 'a's cut at the new end, at a page boundary or not at all.
  ASSERT_EQ(map.size(), 1u);
  ASSERT_TRUE(map.contains("a.bin"));
  std::set<std::string> prefixes{sha256_hex(std::string(1000, 'a'))};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> snap(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  ASSERT_TRUE(EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr));
  const std::string page(4096, 'a');
  for (std::size_t k = 0; k <= (16u << 20); k += page.size()) {
    std::uint8_t md[32];
    unsigned len = 0;
    ASSERT_TRUE(EVP_MD_CTX_copy_ex(snap.get(), ctx.get()) && EVP_DigestFinal_ex(snap.get(), md, &len));
    prefixes.insert(crypto::to_hex(md, len));
    EVP_DigestUpdate(ctx.get(), page.data(), page.size());
  }
  EXPECT_TRUE(prefixes.contains(map.at("a.bin"))) << map.at("a.bin");
}

TEST_F(FingerprintTest, ClientJarPresence) {
  EXPECT_EQ(has_client_jar(tmp.path(), "techno"), false);
  fs::create_directories(pack());
  EXPECT_EQ(has_client_jar(tmp.path(), "techno"), false);
  fs::create_directories(pack() / "client.jar");
  EXPECT_EQ(has_client_jar(tmp.path(), "techno"), true);
  fs::remove(pack() / "client.jar");
  write_file(pack() / "client.jar", "");
  EXPECT_EQ(has_client_jar(tmp.path(), "techno"), true);
  // A link into a folder anyone may write, within reach: the refusal, not "no jar", and
  // the fix made on that folder, the player's own (the link stays).
  const fs::path shared = tmp.path() / "shared";
  write_file(shared / "client.jar", "");
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  fs::remove(pack() / "client.jar");
  fs::create_symlink(shared / "client.jar", pack() / "client.jar");
  const std::string me = ::getpwuid(::geteuid())->pw_name;
  const auto refused = has_client_jar(tmp.path(), "techno");
  ASSERT_FALSE(refused);
  const std::string f = shared.string();
  EXPECT_EQ(refused.error(), "refused: other users may write to " + f + " (owner " + me +
                                 ", mode 0777), so nothing in it is used; take their write access away (chmod o-w " +
                                 f + ") or, for a folder shared on purpose, set its sticky bit (chmod +t " + f + ")");
}

}  // namespace
}  // namespace vella::sync
