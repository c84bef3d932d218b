// Java provisioning against a fake release service, a fake pinned-build host and fake
// download proxies on 127.0.0.1, with a real tar.gz holding a tiny bin/java script.

#include "game/java/java_runtime.hpp"
#include "game/java/runtime_folder.hpp"
#include "game/launch.hpp"
#include "platform/archive/extract.hpp"
#include "platform/crypto.hpp"
#include "support/archive_fixture.hpp"
#include "support/hostile_folder.hpp"
#include "support/eventually.hpp"
#include "support/fake_api.hpp"
#include "support/pasted_command.hpp"
#include "support/recording_shell.hpp"
#include "support/refusal_sentences.hpp"
#include "support/small_disk.hpp"
#include "support/stage_log.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace vella;
using namespace std::chrono_literals;

using test::StageLog;

std::string runtime_archive(std::size_t filler_bytes) {
  test::TempDir tmp;
  auto entries = test::runtime_entries();
  std::mt19937 rng(7);
  std::string filler(filler_bytes, '\0');
  for (auto& c : filler) c = static_cast<char>(rng());
  entries.push_back({test::FixtureEntry::File, "jre-21.0.6-full/lib/modules", filler, 0644});
  const fs::path p = tmp.path() / "a.tar.gz";
  test::write_archive(p, test::FixtureFormat::TarGz, entries);
  return test::read_file(p);
}

test::Reply archive_reply(const std::string& bytes) {
  test::Reply r;
  r.body = bytes;
  r.content_type = "application/gzip";
  return r;
}

class Provisioning : public ::testing::Test {
 protected:
  void SetUp() override {
    archive = runtime_archive(64 * 1024);
    base = tmp.path() / "install/assets";
    cfg.endpoints = {service.base_url(), builds.base_url(), {proxy1.base_url(), proxy2.base_url() + "/"}};
    cfg.old_root = tmp.path() / "data/.vellaquint/runtime";
    cfg.query_timeout = 10s;
    pinned_digest = game::ArchiveDigest{game::DigestKind::Sha256, crypto::sha256_hex(archive)};
    cfg.pinned = [this](std::uint32_t major) {
      auto r = game::pinned_java_release(major, cfg.endpoints);
      r.digest = pinned_digest;
      return r;
    };
    proxy1.set_prefix_handler("GET", "/", [this](const test::RecordedRequest&) { return archive_reply(archive); });
    proxy2.set_prefix_handler("GET", "/", [this](const test::RecordedRequest&) { return archive_reply(archive); });
  }

  // The service names a build on the builds host with its SHA-1.
  void serve_release(std::uint32_t feature = 21, const std::string& filename = "jre.tar.gz",
                     std::optional<std::string> sha1 = std::nullopt) {
    nlohmann::json el{{"downloadUrl", builds.url("/rel/" + filename)}, {"featureVersion", feature},
                      {"packageType", "tar.gz"}, {"version", "21.0.7+9"},
                      {"filename", filename}, {"size", archive.size()},
                      {"sha1", sha1.value_or(crypto::sha1_hex(archive))}};
    service.set_json("GET", "/v1/liberica/releases", 200, nlohmann::json::array({el}));
  }

  std::string pinned_path() const {
    return "/bell-sw/Liberica/releases/download/21.0.6+10/bellsoft-jre21.0.6+10-linux-amd64-full.tar.gz";
  }

  std::expected<fs::path, game::JavaError> ensure(std::string_view version = "1.21.4", std::stop_token stop = {}) {
    return game::ensure_java_runtime_with(cfg, log, version, base, stop);
  }

  // Java 21 provisioned from the release the service names: fetched once, unpacked, marked.
  void fetch_fresh_runtime() {
    serve_release();
    builds.set("GET", "/rel/jre.tar.gz", archive_reply(archive));
    const auto r = ensure("1.21.4");
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(*r, base / "jre-21/jre-21.0.6-full/bin/java");
    EXPECT_EQ(builds.count("/rel/jre.tar.gz"), 1u);
    EXPECT_TRUE(test::read_file(base / "jre-21" / game::kRuntimeMarker).starts_with("installed_at: "));
  }

  static std::string run(const fs::path& java) {
    std::string out;
    FILE* p = ::popen((java.string() + " -version").c_str(), "r");
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) ::pclose(p);
    return out;
  }

  test::TempDir tmp;
  test::FakeApi service, builds, proxy1, proxy2;
  StageLog log;
  std::string archive;
  fs::path base;
  game::JavaConfig cfg;
  std::optional<game::ArchiveDigest> pinned_digest;
};

TEST_F(Provisioning, ReadyRuntimeIsReusedWithoutNetworkOrStages) {
  test::write_file(base / "jre-17/bin/java", "#!/bin/sh\n");
  fs::permissions(base / "jre-17/bin/java", fs::perms(0755));
  test::write_file(base / "jre-17" / game::kRuntimeMarker, "installed_at: x");
  const auto r = ensure("1.18.2");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, base / "jre-17/bin/java");
  EXPECT_TRUE(log.stages().empty());
  EXPECT_TRUE(service.requests().empty());
}

// A runtime an earlier version installed, its lock file under the name that version gave
// it: used as it is, nothing fetched, and the old lock file taken over (gone) unless
// another launcher still holds it.
TEST_F(Provisioning, AnEarlierVersionsRuntimeAndLockAreTakenOverWithoutAFetch) {
  for (const bool held_by_another : {false, true}) {
    SCOPED_TRACE(held_by_another ? "the old lock held" : "the old lock free");
    test::write_file(base / "jre-17/bin/java", "#!/bin/sh\n");
    fs::permissions(base / "jre-17/bin/java", fs::perms(0755));
    test::write_file(base / "jre-17" / game::kRuntimeMarker, "installed_at: x");
    const fs::path old_lock = base / ".vq:jre-17.lock";
    test::write_file(old_lock, "");
    const int held = ::open(old_lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (held_by_another) ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto r = ensure("1.18.2");
    ::close(held);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(*r, base / "jre-17/bin/java");
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(builds.requests().empty());
    EXPECT_EQ(fs::exists(old_lock), held_by_another);
    EXPECT_TRUE(fs::is_regular_file(base / ".vq-jre-17.lock"));
    fs::remove(old_lock);
  }
}

// Java reads the whole runtime by path: a runtime folder, or anything in it, that other
// users may change is refused whole, ready or not. The refusal is the answer, and the
// folder is neither emptied nor fetched into.
TEST_F(Provisioning, ARefusedRuntimeIsNeitherUsedNorFetchedInto) {
  using test::world_folder_refusal;
  const fs::path jre = base / "jre-21";
  struct Row {
    const char* what;
    bool ready;            // marker and bin/java in place
    fs::path world;        // this folder 0777, or this file 0666
    bool file;
    std::string refusal;
  };
  const Row rows[] = {
      {"a ready runtime's folder", true, jre, false, world_folder_refusal(jre)},
      {"an unfinished runtime's folder", false, jre, false, world_folder_refusal(jre)},
      {"a folder deep in a ready runtime", true, jre / "lib" / "security", false,
       world_folder_refusal(jre / "lib" / "security")},
      {"the folder of the runtimes", true, base, false, world_folder_refusal(base)},
      {"a library of a ready runtime", true, jre / "lib" / "libjli.so", true,
       test::world_file_refusal(jre / "lib" / "libjli.so")},
  };
  serve_release();
  builds.set("GET", "/rel/jre.tar.gz", archive_reply(archive));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(base);
    test::write_file(jre / "lib" / "libjli.so", "library");
    fs::create_directories(jre / "lib" / "security");
    if (row.ready) {
      test::write_file(jre / "bin/java", "#!/bin/sh\n");
      fs::permissions(jre / "bin/java", fs::perms(0755));
      test::write_file(jre / game::kRuntimeMarker, "installed_at: x");
    }
    ASSERT_EQ(::chmod(row.world.c_str(), row.file ? 0666 : 0777), 0);
    const auto before = test::snapshot_tree(base);
    service.clear_log();
    builds.clear_log();

    const auto r = ensure("1.21.4");
    EXPECT_FALSE(r.has_value()) << *r;
    if (!r) {
      EXPECT_EQ(r.error().text, row.refusal);
    }
    const auto judged = game::ready_runtime(base, 21);
    EXPECT_FALSE(judged.has_value());
    if (!judged) {
      EXPECT_EQ(judged.error(), row.refusal);
    }
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(builds.requests().empty());
    EXPECT_TRUE(log.stages().empty());
    // Nothing was removed or added but the lock file beside the runtimes.
    auto after = test::snapshot_tree(base);
    after.erase(".vq-jre-21.lock");
    EXPECT_EQ(after, before);
  }
}

// A runtime folder that others may write by the time the archive is unpacked: the unpack
// stops at it, its refusal whole at the end of the answer, and no marker is written.
TEST_F(Provisioning, ARuntimeRefusedWhileUnpackingIsNeverMarked) {
  serve_release();
  builds.set("GET", "/rel/jre.tar.gz", archive_reply(archive));
  const fs::path jre = base / "jre-21";
  log.on_stage = [&](const std::string& stage) {
    if (stage == "Распаковка Java 21...") ::chmod(jre.c_str(), 0777);
  };
  const auto r = ensure("1.21.4");
  EXPECT_FALSE(r.has_value()) << *r;
  if (!r) {
    EXPECT_EQ(r.error().text, fmt::format("failed to unpack `jre-21.0.6-full/` into `{}`: {}", jre.string(),
                                     test::world_folder_refusal(jre)));
  }
  EXPECT_FALSE(fs::exists(jre / game::kRuntimeMarker));
}

TEST_F(Provisioning, MarkerWithoutAnExecutableIsWipedAndFetchedAgain) {
  test::write_file(base / "jre-21" / game::kRuntimeMarker, "installed_at: x");
  test::write_file(base / "jre-21/stale/left-over.txt", "from a broken unpack");
  fetch_fresh_runtime();
  EXPECT_FALSE(fs::exists(base / "jre-21/stale"));
  EXPECT_NE(test::read_file(base / "jre-21" / game::kRuntimeMarker), "installed_at: x");
}

// However deep what an earlier run left (a hostile archive of 100 files under 1,000
// folders, an older launcher's cut-short clean-up), the next provisioning's wipe takes it.
// A ready runtime the walk cannot finish (a folder the player cannot list, too deep) is
// the error, named by its real path wherever a link on the way leads: never wiped, never
// fetched again, however often it is asked for. Removed as offered (pasted by the player
// where the player made it, into an interactive bash), it is fetched again.
TEST_F(Provisioning, ARuntimeThatCannotBeCheckedIsNamedNotFetchedAgain) {
  const auto player = test::nameless_user();
  const auto other = test::other_user();
  if (!player || !other) GTEST_SKIP() << "needs root to play as another user";
  const fs::path install = tmp.path() / "install";
  struct Row {
    const char* what;
    fs::path base;  // the runtimes' folder as the launcher is given it
    fs::path real;  // where it really is
    // Shapes the ready runtime at `jre` (its real path); answers the cause the text names.
    std::function<std::string(const fs::path& jre)> make;
    bool as_player;
  };
  const auto unlistable = [&](const fs::path& jre) {
    // Not empty, as a runtime's folder is: rm alone cannot empty what it cannot list.
    test::write_file(jre / "legal/java.base/LICENSE", "x");
    EXPECT_TRUE(test::give_tree_to(install, *player));
    EXPECT_EQ(::chmod((jre / "legal").c_str(), 0311), 0);
    return (jre / "legal").string() + ": Permission denied (os error 13)";
  };
  const auto too_deep = [](const fs::path& jre) {
    fs::path at = jre / "legal";
    for (int i = 1; i < 64; ++i) at /= "d";
    fs::create_directories(at / "d" / "d");
    return at.string() + ": too deep to check (more than 64 folders)";
  };
  const std::vector<Row> rows{
      {"a folder the player cannot list", install / "assets", install / "assets", unlistable, true},
      {"folders deeper than 64", install / "assets", install / "assets", too_deep, false},
      // chmod cannot give back another user's file: the removal goes on past it.
      {"a folder the player cannot list, holding another user's file", install / "assets", install / "assets",
       [&](const fs::path& jre) {
         const std::string cause = unlistable(jre);
         EXPECT_TRUE(test::give_to(jre / "legal/java.base/LICENSE", *other));
         return cause;
       },
       true},
      {"folders deeper than 64, the install folder reached through a link", tmp.path() / "Games" / "assets",
       install / "Games" / "assets",
       [&](const fs::path& jre) {
         fs::create_directory_symlink(install / "Games", tmp.path() / "Games");
         const std::string cause = too_deep(jre);
         EXPECT_TRUE(test::give_tree_to(install, *player));
         return cause;
       },
       true},
      {"a folder the player cannot list, the assets a link", install / "assets", install / "disk" / "assets",
       [&](const fs::path& jre) {
         fs::create_directory_symlink(install / "disk" / "assets", install / "assets");
         return unlistable(jre);
       },
       true},
  };
  for (const auto& row : rows) {
    if (row.as_player && !test::kForkedChildMayStartThreads) continue;
    SCOPED_TRACE(row.what);
    fs::remove_all(install);
    fs::remove(tmp.path() / "Games");
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    base = row.base;
    const fs::path jre = row.real / "jre-21";
    test::write_file(jre / "bin/java", "#!/bin/sh\n");
    fs::permissions(jre / "bin/java", fs::perms::owner_all);
    test::write_file(jre / game::kRuntimeMarker, "installed_at: x");
    const std::string cause = row.make(jre);
    if (::testing::Test::HasFatalFailure()) return;
    serve_release();
    builds.set("GET", "/rel/jre.tar.gz", archive_reply(archive));
    service.clear_log();
    builds.clear_log();
    const auto as_it_plays = [&] {
      const auto r = ensure("1.21.4");
      return r ? "ready: " + r->string() : r.error().text + (r.error().network ? " (network)" : "");
    };
    const std::string fix = fmt::format("chmod -R u+rwX {0} 2>/dev/null; rm -rf {0}", jre.string());
    const std::string expected = fmt::format(
        "the Java runtime {} cannot be checked ({}); remove it ({}) and the next Play fetches it again",
        jre.string(), cause, fix);
    for (int round = 0; round < 2; ++round)
      EXPECT_EQ(row.as_player ? test::text_as_user(*player, as_it_plays) : as_it_plays(), expected);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(builds.requests().empty());
    EXPECT_TRUE(fs::exists(jre / "legal"));

    const auto pasted = test::paste_command(test::command_between(expected, "remove it (", ") and the next Play"),
                                            row.as_player ? *player : 0, tmp.path());
    EXPECT_EQ(pasted.status, 0) << pasted.transcript;
    EXPECT_FALSE(pasted.asked()) << pasted.transcript;
    EXPECT_FALSE(fs::exists(jre));
    const std::string fetched = row.as_player ? test::text_as_user(*player, as_it_plays) : as_it_plays();
    EXPECT_TRUE(fetched.starts_with("ready: " + (base / "jre-21" / "jre-21.0.6-full").string())) << fetched;
    EXPECT_EQ(builds.count("/rel/jre.tar.gz"), 1u);
  }
}

// Another user's file in the player's runtime, left read-only as the archive unpacked it
// (folders 0555, files 0444): the whole runtime goes, pasted by the player into an
// interactive bash without a question, and the next provisioning fetches it again.
TEST_F(Provisioning, AnotherUsersFileInAReadOnlyRuntimeGoesWithThePastedCommand) {
  const auto player = test::nameless_user();
  const auto other = test::other_user();
  if (!player || !other) GTEST_SKIP() << "needs root to play as another user";
  if (!test::kForkedChildMayStartThreads) GTEST_SKIP() << "a provisioning as another user runs in a forked child";
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  fs::create_directories(base);
  ASSERT_TRUE(test::give_tree_to(tmp.path() / "install", *player));
  serve_release();
  builds.set("GET", "/rel/jre.tar.gz", archive_reply(archive));
  const auto as_player = [&] {
    return test::text_as_user(*player, [&] {
      const auto r = ensure("1.21.4");
      return r ? "ready: " + r->string() : r.error().text;
    });
  };
  const fs::path jre = base / "jre-21";
  ASSERT_EQ(as_player(), "ready: " + (jre / "jre-21.0.6-full/bin/java").string());
  const fs::path theirs = jre / "jre-21.0.6-full/lib/theirs.so";
  test::write_file(theirs, "their code");
  ASSERT_TRUE(test::give_to(theirs, *other));
  std::vector<fs::path> all{jre};
  for (const auto& e : fs::recursive_directory_iterator(jre)) all.push_back(e.path());
  for (const auto& p : all) {
    const auto st = fs::symlink_status(p);
    if (fs::is_symlink(st)) continue;
    const bool x = fs::is_directory(st) || (st.permissions() & fs::perms::owner_exec) != fs::perms::none;
    ASSERT_EQ(::chmod(p.c_str(), x ? 0555 : 0444), 0) << p;
  }

  const std::string refused = as_player();
  EXPECT_EQ(refused,
            fmt::format("refused: the file {0} belongs to the user nobody (mode 0444), who may change it at any time "
                        "and the game reads it by path, so it is not used; remove the Java runtime (chmod -R u+rwX {1} "
                        "2>/dev/null; rm -rf {1}); the next Play fetches it again",
                        theirs.string(), jre.string()));
  const auto pasted =
      test::paste_command(test::command_between(refused, "remove the Java runtime (", "); the next Play"), *player,
                          tmp.path());
  EXPECT_EQ(pasted.status, 0) << pasted.transcript;
  EXPECT_FALSE(pasted.asked()) << pasted.transcript;
  EXPECT_FALSE(fs::exists(jre));
  EXPECT_EQ(as_player(), "ready: " + (jre / "jre-21.0.6-full/bin/java").string());
  EXPECT_EQ(builds.count("/rel/jre.tar.gz"), 2u);
}

TEST_F(Provisioning, DeepLeftoversGoWithTheNextWipe) {
  std::string chain;
  for (int i = 0; i < 1000; ++i) chain += "d/";
  std::vector<test::FixtureEntry> deep;
  for (int i = 0; i < 100; ++i) deep.push_back({test::FixtureEntry::File, chain + "f" + std::to_string(i), "x"});
  test::TempDir scratch;
  test::write_archive(scratch.path() / "deep.tar.gz", test::FixtureFormat::TarGz, deep);
  const std::string good = archive;
  archive = test::read_file(scratch.path() / "deep.tar.gz");
  serve_release(21, "deep.tar.gz");
  builds.set("GET", "/rel/deep.tar.gz", archive_reply(archive));
  const auto refused = ensure();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "archive holds a path deeper or longer than allowed");
  fs::path stale = base / "jre-21/stale";
  fs::create_directories(stale);
  for (int i = 0; i < 1000; ++i) fs::create_directory(stale /= "d");

  archive = good;
  fetch_fresh_runtime();
  EXPECT_FALSE(fs::exists(base / "jre-21/d"));
  EXPECT_FALSE(fs::exists(base / "jre-21/stale"));
}

TEST_F(Provisioning, AnUnpackErrorIsAnsweredUnchanged) {
  // Checked, and a tar.gz from its first bytes, but its stream breaks off inside.
  archive = archive.substr(0, archive.size() / 2);
  serve_release();
  builds.set("GET", "/rel/jre.tar.gz", archive_reply(archive));
  const fs::path alone = tmp.path() / "alone/jre.tar.gz";
  test::write_file(alone, archive);
  const auto expected = platform::extract_archive(alone, tmp.path() / "alone/out");
  ASSERT_FALSE(expected.has_value());
  const auto r = ensure("1.21.4");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, expected.error());
  EXPECT_FALSE(fs::exists(base / "jre-21" / game::kRuntimeMarker));
}

TEST_F(Provisioning, MigratesFromTheOldPlace) {
  test::write_file(cfg.old_root / "jre-21/bin/java", "#!/bin/sh\n");
  fs::permissions(cfg.old_root / "jre-21/bin/java", fs::perms(0755));
  test::write_file(cfg.old_root / "jre-21" / game::kRuntimeMarker, "installed_at: x");
  const auto r = ensure("1.21.4");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, base / "jre-21/bin/java");
  EXPECT_FALSE(fs::exists(cfg.old_root));
  EXPECT_TRUE(service.requests().empty());
}

// The old runtime on another file system (tmpfs at /dev/shm): the rename fails with
// EXDEV, the runtime is fetched instead and the old one is left as it was.
TEST_F(Provisioning, AMigrationThatCannotMoveFetchesAndKeepsTheOldRuntime) {
  struct stat shm {}, here {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(tmp.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  std::random_device rd;
  const fs::path other = fs::path("/dev/shm") / fmt::format("vella-jre-{:08x}{:08x}", rd(), rd());
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> gone(&other, [](const fs::path* p) {
    std::error_code ec;
    fs::remove_all(*p, ec);
  });
  cfg.old_root = other / "runtime";
  test::write_file(cfg.old_root / "jre-21/bin/java", "#!/bin/sh\necho old\n");
  fs::permissions(cfg.old_root / "jre-21/bin/java", fs::perms(0755));
  test::write_file(cfg.old_root / "jre-21" / game::kRuntimeMarker, "installed_at: x");
  fetch_fresh_runtime();
  EXPECT_EQ(test::read_file(cfg.old_root / "jre-21/bin/java"), "#!/bin/sh\necho old\n");
  EXPECT_EQ(test::read_file(cfg.old_root / "jre-21" / game::kRuntimeMarker), "installed_at: x");
}

TEST_F(Provisioning, FetchesTheCheckedReleaseUnpacksAndMarksIt) {
  serve_release();
  builds.set("GET", "/rel/jre.tar.gz", archive_reply(archive));
  const auto r = ensure("1.21.4");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, base / "jre-21/jre-21.0.6-full/bin/java");
  EXPECT_EQ(run(*r), "fake-java -version\n");
  EXPECT_TRUE(fs::exists(base / "jre-21" / game::kRuntimeMarker));
  EXPECT_TRUE(test::read_file(base / "jre-21" / game::kRuntimeMarker).starts_with("installed_at: "));
  EXPECT_FALSE(fs::exists(base / "jre-21/jre.tar.gz"));

  const auto q = service.requests_to("/v1/liberica/releases");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].param("version-feature"), "21");
  EXPECT_EQ(q[0].param("os"), "linux");
  EXPECT_EQ(q[0].param("package-type"), "tar.gz");
  EXPECT_EQ(q[0].param("bundle-type"), "jre-full");
  const auto st = log.stages();
  ASSERT_GE(st.size(), 4u);
  EXPECT_EQ(st.front(), "Поиск Java 21...");
  EXPECT_EQ(st[1], "Загрузка Java 21 (0%)...");
  EXPECT_EQ(st.back(), "Распаковка Java 21...");
  EXPECT_TRUE(st[2].starts_with("Загрузка Java 21: ")) << st[2];
  EXPECT_TRUE(proxy1.requests().empty());

  // Ready now: the next call answers at once.
  const auto again = ensure("1.21.1");
  EXPECT_EQ(again, r);
  EXPECT_EQ(builds.count("/rel/jre.tar.gz"), 1u);
}

TEST_F(Provisioning, WrongChecksumIsRefusedAndTheNextSourceTried) {
  serve_release();
  std::string bad = archive;
  bad[bad.size() / 2] ^= 0x55;
  builds.set("GET", "/rel/jre.tar.gz", archive_reply(bad));
  const auto r = ensure();
  ASSERT_TRUE(r.has_value()) << r.error().text;
  ASSERT_EQ(proxy1.requests().size(), 1u);
  EXPECT_EQ(proxy1.requests()[0].path, "/" + builds.url("/rel/jre.tar.gz"));
  EXPECT_EQ(log.count_starting("Загрузка Java 21 (0%)"), 2u);
  EXPECT_TRUE(proxy2.requests().empty());
}

TEST_F(Provisioning, CutDownloadIsAFailedSource) {
  serve_release();
  auto cut = archive_reply(archive);
  cut.truncate_at = archive.size() / 2;
  builds.set("GET", "/rel/jre.tar.gz", cut);
  proxy1.set_prefix_handler("GET", "/", [&](const test::RecordedRequest&) { return cut; });
  const auto r = ensure();
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(proxy1.requests().size(), 1u);
  EXPECT_EQ(proxy2.requests().size(), 1u);
}

// An archive that unpacks to no runtime is a bad download, as a wrong digest is: a matter
// of the connection, and fetched again by the next call.
// A network's sign-in page (or a proxy's) answers every request with 200: the release
// query reads as unusable, and the pinned build, which carries no digest, brings the page.
TEST_F(Provisioning, APageInPlaceOfTheArchiveIsNamedAsNoRuntimeInRussian) {
  const std::string page = "<!DOCTYPE html><html><body><form>Войдите в сеть Wi-Fi</form></body></html>";
  pinned_digest.reset();
  for (auto* host : {&service, &builds, &proxy1, &proxy2})
    host->set_prefix_handler("GET", "/", [page](const test::RecordedRequest&) {
      return test::Reply{.body = page, .content_type = "text/html"};
    });
  const auto r = ensure("1.21.4");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (game::JavaError{fmt::format(game::kNotARuntimeText, 21), true}));
  EXPECT_EQ(builds.count(pinned_path()), 1u);
  const std::string shown = game::java_step_text(r.error());
  EXPECT_TRUE(shown.starts_with("Не удалось установить Java: скачанный файл Java 21 — не архив среды выполнения")) << shown;
  // Russian but for the names.
  std::string latin;
  for (const char c : shown)
    if (std::isalpha(static_cast<unsigned char>(c))) latin += c;
  EXPECT_EQ(latin, "JavaJavaWiFi") << shown;
  // Nothing of the page is kept, nor counted ready.
  EXPECT_FALSE(fs::exists(base / "jre-21" / game::kRuntimeMarker));
  EXPECT_FALSE(fs::exists(base / "jre-21" / "bellsoft-jre21.0.6+10-linux-amd64-full.tar.gz"));
}

TEST_F(Provisioning, AnArchiveWithNoRuntimeInItIsABadDownload) {
  test::TempDir scratch;
  test::write_archive(scratch.path() / "no-java.tar.gz", test::FixtureFormat::TarGz,
                      {{test::FixtureEntry::Dir, "jre-21.0.6-full/", "", 0755},
                       {test::FixtureEntry::File, "jre-21.0.6-full/release", "JAVA_VERSION=\"21.0.6\"\n", 0644}});
  archive = test::read_file(scratch.path() / "no-java.tar.gz");
  serve_release();
  builds.set("GET", "/rel/jre.tar.gz", archive_reply(archive));
  const std::string none = "После распаковки Java 21 исполняемый файл java.exe не найден";
  const auto r = ensure("1.21.4");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (game::JavaError{none, true}));
  EXPECT_EQ(game::java_step_text(r.error()),
            "Не удалось установить Java: " + none + ". Проверьте интернет и попробуйте ещё раз");
  EXPECT_EQ(ensure("1.21.4"), std::unexpected(game::JavaError{none, true}));
  EXPECT_EQ(builds.count("/rel/jre.tar.gz"), 2u);
}

// A write the disk refuses, mid-download or mid-unpack, is the folder's failure and not
// the connection's: typed local, naming the file it could not write, no other source
// tried, and nothing of it left to be counted ready.
TEST_F(Provisioning, AFullDiskIsALocalErrorNamingTheFile) {
  if (!test::kForkedChildMayStartThreads) GTEST_SKIP() << "a forked child may not start threads here";
  if (!test::small_disk_possible()) GTEST_SKIP() << "needs root and a mount namespace of a child's own";
  test::TempDir scratch;
  auto entries = test::runtime_entries();
  entries.push_back({test::FixtureEntry::File, "jre-21.0.6-full/lib/modules", std::string(1 << 20, '\0'), 0644});
  test::write_archive(scratch.path() / "zeros.tar.gz", test::FixtureFormat::TarGz, entries);
  struct Row {
    const char* what;
    std::string archive;
    fs::path unwritten;
  };
  const Row rows[] = {
      {"an archive larger than the disk", runtime_archive(256 * 1024), base / "jre-21" / "jre.tar.gz"},
      {"a runtime larger than the disk", test::read_file(scratch.path() / "zeros.tar.gz"),
       base / "jre-21" / "jre-21.0.6-full" / "lib" / "modules"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    archive = row.archive;
    serve_release();
    builds.set("GET", "/rel/jre.tar.gz", archive_reply(archive));
    proxy1.clear_log();
    const std::string seen = test::text_on_small_disk(base, 64 * 1024, [&] {
      const auto r = ensure("1.21.4");
      if (r) return std::string("ready");
      return fmt::format("{}\n{}\n{}", r.error().network ? "network" : "local", game::java_step_text(r.error()),
                         test::tree_names(base));
    });
    EXPECT_EQ(seen, fmt::format("local\n{}: No space left on device (os error 28)\n.vq-jre-21.lock\njre-21\n",
                                row.unwritten.string()));
    EXPECT_TRUE(proxy1.requests().empty());
  }
}

// What the runtime folder holds, relative to it.
std::vector<std::string> folder_contents(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(it->path().lexically_relative(folder).string());
  return out;
}

TEST_F(Provisioning, ArchiveThatUnpacksPastTheLimitLeavesNothing) {
  // A small archive of 16 MiB of zeros, against a 4 MiB limit.
  test::TempDir scratch;
  auto entries = test::runtime_entries();
  entries.push_back({test::FixtureEntry::File, "jre-21.0.6-full/lib/modules", std::string(16 << 20, '\0'), 0644});
  test::write_archive(scratch.path() / "bomb.tar.gz", test::FixtureFormat::TarGz, entries);
  archive = test::read_file(scratch.path() / "bomb.tar.gz");
  pinned_digest->hex = crypto::sha256_hex(archive);
  serve_release();
  builds.set("GET", "/rel/jre.tar.gz", archive_reply(archive));
  cfg.unpack.max_bytes = 4 << 20;

  const auto r = ensure();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "archive unpacks to more than the allowed size");
  EXPECT_EQ(folder_contents(base / "jre-21"), std::vector<std::string>{});
}

TEST_F(Provisioning, CancelAtTheUnpackStopsItAndLeavesNothing) {
  serve_release();
  builds.set("GET", "/rel/jre.tar.gz", archive_reply(archive));
  std::stop_source stop;
  log.on_stage = [&](const std::string& stage) {
    if (stage.starts_with("Распаковка")) stop.request_stop();
  };
  const auto r = ensure("1.21.4", stop.get_token());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "request aborted");
  // The unpack, on its own thread, stops and takes back what it wrote and the archive.
  EXPECT_TRUE(test::eventually([&] { return folder_contents(base / "jre-21").empty(); }))
      << fmt::format("{}", fmt::join(folder_contents(base / "jre-21"), ", "));
  EXPECT_FALSE(fs::exists(base / "jre-21" / game::kRuntimeMarker));
}

TEST_F(Provisioning, UnusableReleasesFallBackToThePinnedBuild) {
  builds.set("GET", pinned_path(), archive_reply(archive));
  const std::vector<std::function<void()>> replies = {
      [&] { service.set("GET", "/v1/liberica/releases", {.status = 500, .body = "oops"}); },
      [&] { service.set_json("GET", "/v1/liberica/releases", 200, nlohmann::json::array()); },
      [&] { serve_release(17); },                        // another major
      [&] { serve_release(21, "../../escape.tar.gz"); },  // not a plain name
      [&] { serve_release(21, "jre.tar.gz", "nothex"); },
  };
  for (std::size_t i = 0; i < replies.size(); ++i) {
    replies[i]();
    base = tmp.path() / ("case" + std::to_string(i));
    const auto r = ensure("1.21.4");
    ASSERT_TRUE(r.has_value()) << i << ": " << r.error().text;
    EXPECT_EQ(builds.count(pinned_path()), i + 1) << i;
    EXPECT_FALSE(fs::exists(tmp.path() / "escape.tar.gz"));
  }
}

TEST_F(Provisioning, EverySourceFailingNamesTheLastError) {
  service.set("GET", "/v1/liberica/releases", {.status = 503});
  proxy1.set_prefix_handler("GET", "/", [](const test::RecordedRequest&) { return test::Reply{.status = 502}; });
  proxy2.set_prefix_handler("GET", "/", [](const test::RecordedRequest&) { return test::Reply{.status = 404}; });
  const auto r = ensure("1.20.4");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "Не удалось скачать Java 17: HTTP 404 Not Found");
  EXPECT_TRUE(r.error().network);
  EXPECT_EQ(log.count_starting("Загрузка Java 17 (0%)"), 3u);
  EXPECT_TRUE(fs::is_empty(base / "jre-17"));

  // Without a known digest the proxies are never asked.
  pinned_digest.reset();
  proxy1.clear_log();
  const auto r2 = ensure("1.20.4");
  ASSERT_FALSE(r2.has_value());
  EXPECT_TRUE(proxy1.requests().empty());
}

TEST_F(Provisioning, ArchiveFaultsOnEverySourceAreNamed) {
  struct Case {
    const char* what;
    std::function<test::Reply(const std::string& archive)> reply;
    std::string error;
  };
  const Case cases[] = {
      {"cut", [](const std::string& a) { auto r = archive_reply(a); r.truncate_at = a.size() / 2; return r; },
       "Архив Java получен не полностью"},
      {"wrong bytes", [](const std::string& a) { std::string b = a; b[b.size() / 2] ^= 0x55; return archive_reply(b); },
       "Контрольная сумма архива Java не совпадает"},
      {"announced past the ceiling",
       [](const std::string&) { return test::Reply{.flood = (2ull << 30) + 1, .flood_length = true}; },
       "Архив Java слишком велик"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    serve_release();
    const test::Reply bad = c.reply(archive);
    builds.set("GET", "/rel/jre.tar.gz", bad);
    for (auto* proxy : {&proxy1, &proxy2})
      proxy->set_prefix_handler("GET", "/", [bad](const test::RecordedRequest&) { return bad; });
    const auto r = ensure("1.21.4");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "Не удалось скачать Java 21: " + c.error);
    // Each source was asked once, and what a failed source left is gone.
    EXPECT_EQ(proxy2.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(base / "jre-21/jre.tar.gz"));
    for (auto* f : {&builds, &proxy1, &proxy2}) f->clear_log();
  }
}

TEST_F(Provisioning, ProgressWithoutALengthCountsAgainstTheReleasesSize) {
  serve_release();
  // Chunked: the archive's bytes without a Content-Length.
  builds.set("GET", "/rel/jre.tar.gz", test::Reply{.body = archive, .flood = archive.size()});
  const auto r = ensure("1.21.4");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  const auto st = log.stages();
  const std::string total = fmt::format("/{:.1f} МБ)", static_cast<double>(archive.size()) / 1048576.0);
  EXPECT_TRUE(std::any_of(st.begin(), st.end(), [&](const std::string& s) {
    return s.starts_with("Загрузка Java 21: ") && s.ends_with(total);
  })) << testing::PrintToString(st);
}

TEST_F(Provisioning, CancelWhileDownloadingStopsPromptly) {
  archive = runtime_archive(2 * 1024 * 1024);
  serve_release();
  // The first part of the body comes, the rest is held for good: only the stop can end
  // the download (the transfer's own guard would end it with another error).
  auto slow = archive_reply(archive);
  auto rest = std::make_shared<test::Gate>(0, std::chrono::minutes(10));
  slow.body_gate = rest;
  slow.body_gate_after = 64 * 1024;
  builds.set("GET", "/rel/jre.tar.gz", slow);
  std::stop_source stop;
  log.on_stage = [&](const std::string& s) {
    if (s.starts_with("Загрузка Java 21: ")) stop.request_stop();
  };
  const auto r = ensure("1.21.4", stop.get_token());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "request aborted");
  EXPECT_FALSE(rest->overran());
  EXPECT_FALSE(fs::exists(base / "jre-21" / game::kRuntimeMarker));
  EXPECT_TRUE(proxy1.requests().empty());

  // The next provisioning starts over and completes.
  builds.set("GET", "/rel/jre.tar.gz", archive_reply(archive));
  log.on_stage = nullptr;
  const auto again = ensure("1.21.4");
  ASSERT_TRUE(again.has_value()) << again.error().text;
}

TEST_F(Provisioning, TwoProvisioningsOfOneMajorShareOneDownload) {
  serve_release();
  auto slow = archive_reply(archive);
  slow.delay = 300ms;
  builds.set("GET", "/rel/jre.tar.gz", slow);
  std::expected<fs::path, game::JavaError> a, b;
  {
    std::jthread t1([&] { a = ensure("1.21.4"); });
    std::jthread t2([&] { b = ensure("1.21"); });
  }
  ASSERT_TRUE(a.has_value()) << a.error().text;
  ASSERT_TRUE(b.has_value()) << b.error().text;
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(builds.count("/rel/jre.tar.gz"), 1u);
  EXPECT_EQ(service.count("/v1/liberica/releases"), 1u);
}

// A runtime archive whose digest matches may still carry a link at the marker's name
// that points outside: the marker replaces the link and the outside file stays.
TEST_F(Provisioning, LinkAtTheMarkersNameIsReplacedNotWrittenThrough) {
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(outside);
  test::fill_outside(outside);
  const auto before = test::snapshot_tree(outside);
  auto entries = test::runtime_entries();
  entries.push_back({test::FixtureEntry::Symlink, std::string(game::kRuntimeMarker), (outside / "file").string()});
  const fs::path p = tmp.path() / "hostile.tar.gz";
  test::write_archive(p, test::FixtureFormat::TarGz, entries);
  archive = test::read_file(p);
  serve_release();
  builds.set("GET", "/rel/jre.tar.gz", archive_reply(archive));

  const auto r = ensure("1.21.4");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  const fs::path marker = base / "jre-21" / game::kRuntimeMarker;
  EXPECT_FALSE(fs::is_symlink(marker));
  EXPECT_TRUE(test::read_file(marker).starts_with("installed_at: "));
  EXPECT_EQ(test::snapshot_tree(outside), before);
}

// Another launcher process provisioning the same runtime holds the lock beside its
// folder: this one waits without touching the folder, a stop ends the wait at once,
// and once the lock is free the provisioning runs.
TEST_F(Provisioning, WaitsForAnotherProcessAndStopEndsTheWait) {
  serve_release();
  builds.set("GET", "/rel/jre.tar.gz", archive_reply(archive));
  fs::create_directories(base);
  const int held = ::open((base / ".vq-jre-21.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  std::stop_source stop;
  auto waiting = std::async(std::launch::async, [&] { return ensure("1.21.4", stop.get_token()); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_FALSE(waiting.get().has_value());
  EXPECT_TRUE(service.requests().empty());

  auto second = std::async(std::launch::async, [&] { return ensure("1.21.4"); });
  ::close(held);
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  const auto r = second.get();
  EXPECT_TRUE(r.has_value()) << r.error().text;
}

// Two back ends that name one runtime folder differently (so the in-process gate does
// not keep them apart) provision it at once, round after round: the lock file makes
// one wait for the other, and both succeed every time.
TEST_F(Provisioning, TwoBackEndsOnOneRuntimeNeverBreakEachOther) {
  serve_release();
  builds.set("GET", "/rel/jre.tar.gz", archive_reply(archive));
  fs::create_directories(base);
  const fs::path alias = tmp.path() / "alias";
  fs::create_directory_symlink(base, alias);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(base / "jre-21");
    std::expected<fs::path, game::JavaError> a, b;
    {
      std::jthread t1([&] { a = ensure("1.21.4"); });
      std::jthread t2([&] { b = game::ensure_java_runtime_with(cfg, log, "1.21.4", alias, {}); });
    }
    ASSERT_TRUE(a.has_value()) << a.error().text;
    ASSERT_TRUE(b.has_value()) << b.error().text;
    EXPECT_EQ(test::read_file(*a), test::read_file(*b));
  }
}

}  // namespace
