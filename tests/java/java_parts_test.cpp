// The pure pieces of Java provisioning: major versions, sources, the release reply,
// the executable search, the marker text.

#include "game/java/java_major.hpp"
#include "game/java/java_release.hpp"
#include "game/java/java_runtime.hpp"
#include "game/java/provision_gate.hpp"
#include "game/java/runtime_folder.hpp"
#include "support/archive_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace vella;

// Reading the table: 1.20.5 and later give 21, 1.17 to 1.20.4 give 17, older versions give 8, and
// "26.1" gives 25. Text that cannot be read, such as "", "latest", "1" or "25w14a", gives 8. In
// the last entry the oversized first number is dropped, so the version reads as 1.21 and gives 21.
TEST(JavaMajor, FromGameVersion) {
  const std::vector<std::pair<std::string, std::uint32_t>> table = {
      {"1.21.4", 21}, {"1.20.5", 21}, {"1.20.4", 17}, {"1.20", 17},  {"1.18.2", 17}, {"1.17", 17},
      {"1.16.5", 8},  {"1.12.2", 8},  {"26.1", 25},   {"25w14a", 8}, {"1", 8},       {"", 8},
      {"latest", 8},  {"99999999999.1.21", 21},  // an oversized run is dropped: 1, 21
  };
  for (const auto& [v, major] : table) EXPECT_EQ(game::java_major_for_game(v), major) << v;
}

game::JavaEndpoints endpoints() {
  // The fields in order: the release API base, the builds host, and the proxies. The first proxy
  // ends in a slash and the second does not.
  return {"http://127.0.0.1:1", "https://github.com", {"https://p1.example/", "https://p2.example"}};
}

TEST(JavaSources, ProxiesOnlyForTheBuildsHost) {
  auto e = endpoints();
  // Proxies are given without a trailing slash, yet each prefix comes out as proxy + "/" + URL:
  // the slash is added when it is missing.
  e.proxies = {"https://p1.example", "https://p2.example"};
  const std::string gh = "https://github.com/bell-sw/Liberica/releases/download/21.0.6+10/x.tar.gz";
  EXPECT_EQ(game::github_download_urls(gh, e),
            (std::vector<std::string>{gh, "https://p1.example/" + gh, "https://p2.example/" + gh}));
  const std::string raw = "https://raw.githubusercontent.com/a/b";
  // A URL on the raw-content host also gets both proxy forms. Any other host gets only its own
  // URL.
  EXPECT_EQ(game::github_download_urls(raw, e).size(), 3u);
  EXPECT_EQ(game::github_download_urls("https://download.bell-sw.com/x.tar.gz", e).size(), 1u);
}

TEST(JavaSources, PinnedBuildsAreTheLinuxTarballs) {
  const auto e = endpoints();
  // Asking for 25 gives the 21.0.6+10 build with featureVersion 25. The requested major is
  // recorded, while version and filename stay those of the 21 build.
  const auto r25 = game::pinned_java_release(25, e);
  EXPECT_EQ(r25.version, "21.0.6+10");
  EXPECT_EQ(r25.featureVersion, 25u);
  EXPECT_EQ(r25.filename, "bellsoft-jre21.0.6+10-linux-amd64-full.tar.gz");
  EXPECT_EQ(r25.downloadUrl,
            "https://github.com/bell-sw/Liberica/releases/download/21.0.6+10/bellsoft-jre21.0.6+10-linux-amd64-full.tar.gz");
  EXPECT_EQ(game::pinned_java_release(8, e).version, "8u442+9");
  EXPECT_EQ(game::pinned_java_release(17, e).size, 58000000u);
  // debug_form lists the fields in a fixed order with the text fields quoted. The digest does not
  // appear here.
  EXPECT_EQ(game::debug_form(game::pinned_java_release(17, e)),
            "JavaRelease { downloadUrl: \"https://github.com/bell-sw/Liberica/releases/download/17.0.14+11/"
            "bellsoft-jre17.0.14+11-linux-amd64-full.tar.gz\", featureVersion: 17, packageType: \"tar.gz\", "
            "version: \"17.0.14+11\", filename: \"bellsoft-jre17.0.14+11-linux-amd64-full.tar.gz\", size: 58000000 }");
  EXPECT_NE(game::release_query_path(21).find("version-feature=21&bitness=64&os=linux&arch=x86&package-type=tar.gz"),
            std::string::npos);
}

TEST(JavaSources, ReleaseReplyIsReadStrictly) {
  const std::string good =
      R"({"downloadUrl":"u","featureVersion":21,"packageType":"tar.gz","version":"21.0.7+9","filename":"f.tar.gz","size":5,"extra":1})";
  // Unknown keys such as "extra" are ignored, and a reply without sha1 leaves digest empty.
  auto ok = game::parse_release_reply("[" + good + "]");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->front().size, 5u);
  EXPECT_FALSE(ok->front().digest.has_value());
  auto with_sha = game::parse_release_reply(R"([{"downloadUrl":"u","featureVersion":21,"packageType":"t","version":"v","filename":"f","size":5,"sha1":"DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"}])");
  ASSERT_TRUE(with_sha.has_value());
  // The hex digest is stored in lowercase.
  EXPECT_EQ(with_sha->front().digest->hex, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // Each bad reply is refused: the top level is not an array, an item is not an object, size is
  // missing, size is negative, featureVersion is a string, a key is repeated, or sha1 is not hex.
  for (const std::string bad : {
           R"({"a":1})", "[1]", R"([{"downloadUrl":"u","featureVersion":21,"packageType":"t","version":"v","filename":"f"}])",
           R"([{"downloadUrl":"u","featureVersion":21,"packageType":"t","version":"v","filename":"f","size":-1}])",
           R"([{"downloadUrl":"u","featureVersion":"21","packageType":"t","version":"v","filename":"f","size":1}])",
           R"([{"downloadUrl":"u","downloadUrl":"v","featureVersion":21,"packageType":"t","version":"v","filename":"f","size":1}])",
           R"([{"downloadUrl":"u","featureVersion":21,"packageType":"t","version":"v","filename":"f","size":1,"sha1":"zz"}])",
       })
    EXPECT_FALSE(game::parse_release_reply(bad).has_value()) << bad;
}

TEST(JavaSources, PlainNames) {
  // A plain name is one non-empty path part. It cannot be "." or "..", cannot contain either
  // slash, and cannot have a drive prefix.
  for (const char* ok : {"bellsoft-jre21.0.6+10-linux-amd64-full.tar.gz", "5", "1.20.1"}) EXPECT_TRUE(game::is_plain_name(ok)) << ok;
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "/etc/passwd", "C:x"}) EXPECT_FALSE(game::is_plain_name(bad)) << bad;
}

// Writes a small shell script with the given mode. The default 0755 makes it runnable.
void make_java(const fs::path& p, int mode = 0755) {
  test::write_file(p, "#!/bin/sh\n");
  fs::permissions(p, static_cast<fs::perms>(mode));
}

TEST(JavaBinary, FoundInBinOrOneFolderDeeper) {
  // The expected result whenever no binary is found.
  const game::RuntimeJava kNone = std::optional<fs::path>{};
  test::TempDir tmp;
  const fs::path f = tmp.path() / "jre-17";
  fs::create_directories(f);
  EXPECT_EQ(game::find_java_binary(f), kNone);
  // The search looks in bin/ and in bin/ one folder down. A deeper java is never found.
  make_java(f / "a/b/bin/java");  // two folders deeper: not found
  EXPECT_EQ(game::find_java_binary(f), kNone);
  make_java(f / "bin/java", 0644);  // not runnable
  EXPECT_EQ(game::find_java_binary(f), kNone);
  make_java(tmp.path() / "elsewhere/java");
  fs::create_directories(f / "out/bin");
  // The link's target is a runnable java, but it lies outside the runtime folder, so the link is
  // refused.
  fs::create_symlink(tmp.path() / "elsewhere/java", f / "out/bin/java");  // a link out: not the runtime's
  EXPECT_EQ(game::find_java_binary(f), kNone);
  make_java(f / "top/bin/java");
  EXPECT_EQ(game::find_java_binary(f), f / "top/bin/java");
  make_java(f / "bin/java");
  // Once both exist, bin/java directly under the folder wins over top/bin/java.
  EXPECT_EQ(game::find_java_binary(f), f / "bin/java");

  // ready_runtime looks in jre-17 under the given root. Without the marker it finds nothing, even
  // though bin/java is there.
  EXPECT_EQ(game::ready_runtime(tmp.path(), 17), kNone);  // no marker yet
  test::write_file(f / game::kRuntimeMarker, "x");
  EXPECT_EQ(game::ready_runtime(tmp.path(), 17), f / "bin/java");
}

TEST(JavaRuntimeFolder, MarkerText) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{2026y / 12 / 13} + 18h + 20min + 5s;
  // Whole seconds print with no fraction. Otherwise the fraction gets 3, 6 or 9 digits, following
  // the precision of the time point passed in.
  EXPECT_EQ(game::marker_text(base), "installed_at: 2026-12-13 18:20:05 UTC");
  EXPECT_EQ(game::marker_text(base + 120ms), "installed_at: 2026-12-13 18:20:05.120 UTC");
  EXPECT_EQ(game::marker_text(base + 1500us), "installed_at: 2026-12-13 18:20:05.001500 UTC");
  EXPECT_EQ(game::marker_text(base + 7ns), "installed_at: 2026-12-13 18:20:05.000000007 UTC");
}

TEST(JavaRuntimeFolder, MigrationMovesOnlyAMarkedRuntime) {
  test::TempDir tmp;
  const fs::path old_root = tmp.path() / "data/runtime";
  const fs::path base = tmp.path() / "install/assets";
  make_java(old_root / "jre-17/bin/java");  // no marker: stays
  // Only the requested major is moved, and only when it carries the marker.
  game::migrate_runtime(base, 17, old_root);
  EXPECT_FALSE(fs::exists(base / "jre-17"));

  make_java(old_root / "jre-21/bin/java");
  test::write_file(old_root / "jre-21" / game::kRuntimeMarker, "x");
  game::migrate_runtime(base, 21, old_root);
  EXPECT_TRUE(fs::exists(base / "jre-21/bin/java"));
  // The unmarked jre-17 is still there, so the old root is kept.
  EXPECT_TRUE(fs::exists(old_root / "jre-17"));  // other majors untouched, root kept
  fs::remove_all(old_root / "jre-17");
  make_java(old_root / "jre-8/bin/java");
  test::write_file(old_root / "jre-8" / game::kRuntimeMarker, "x");
  game::migrate_runtime(base, 8, old_root);
  // Moving the last entry empties the old root, and the empty root is then removed.
  EXPECT_FALSE(fs::exists(old_root));  // emptied: removed
}

}  // namespace

namespace {

TEST(ProvisionGate, OneLeasePerFolderAndAWaiterCanGiveUp) {
  using namespace std::chrono_literals;
  // Leases are keyed by path alone; the folder does not have to exist. An empty stop token means
  // the call waits until the lease can be taken.
  const fs::path folder = "/nonexistent/vella-gate/jre-21";
  auto first = game::acquire_provision(folder, {});
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(game::acquire_provision("/nonexistent/vella-gate/jre-17", {}).has_value());  // another folder

  std::stop_source give_up;
  std::optional<game::ProvisionLease> second;
  // This waiter blocks because first still holds the folder. After the stop request it returns an
  // empty result.
  std::jthread waiter([&] { second = game::acquire_provision(folder, give_up.get_token()); });
  std::this_thread::sleep_for(50ms);
  give_up.request_stop();
  waiter.join();
  EXPECT_FALSE(second.has_value());

  // Handed to another thread (as the unpacking job does), the lease still holds the folder.
  std::stop_source never;
  std::atomic<bool> got_after_holder{false};
  std::atomic<bool> holder_done{false};
  // The lease is moved into the thread's callable. It is released only when the holder thread
  // ends, after holder_done has been set.
  std::jthread holder([lease = std::move(*first), &holder_done]() mutable {
    std::this_thread::sleep_for(100ms);
    holder_done = true;
  });
  // first is empty after the move, so resetting it releases nothing; the folder stays held by the
  // holder thread.
  first.reset();
  std::jthread third([&] {
    // The never token is never stopped, so this call waits until the holder thread's lease is
    // gone. got_after_holder then checks that holder_done was already set.
    auto l = game::acquire_provision(folder, never.get_token());
    got_after_holder = l.has_value() && holder_done;
  });
  holder.join();
  third.join();
  EXPECT_TRUE(got_after_holder);
}

}  // namespace

// The launch injects the function itself.
static_assert(std::is_constructible_v<vella::game::EnsureJavaRuntime, decltype(&vella::game::ensure_java_runtime)>);
