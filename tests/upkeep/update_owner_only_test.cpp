// A launcher installed where only its owner may replace it (root's folder, a package's):
// a signed newer build is told of once per build, never downloaded, and the player's
// own copy is still offered the build. Run as another user, the way a second player
// starts a launcher that root put in /opt.

#include "support/as_user.hpp"
#include "support/fake_api.hpp"
#include "support/temp_dir.hpp"
#include "support/update_signer.hpp"
#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace vella::upkeep {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uid_t kPlayer = 64601;

fs::path command_run() {
  const char* dir = std::getenv("VELLA_TEST_BINARY_DIR");
  return fs::path(dir ? dir : ".") / "tests" / "vella-command-run";
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

class OwnerOnlyUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root; not run as uid " << ::geteuid();
    ASSERT_TRUE(fs::exists(command_run())) << command_run();
    fs::permissions(root.path(), fs::perms(0755));
    folder = root.path() / "opt" / "vellaquint";
    fs::create_directories(folder);
    fs::permissions(root.path() / "opt", fs::perms(0755));
    exe = folder / "VellaquintLauncher";
    fs::copy_file(command_run(), exe);
    fs::permissions(exe, fs::perms(0755));
    home = root.path() / "appdata";
    fs::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), kPlayer, kPlayer), 0);
  }

  // Publishes a signed build; answers its digest.
  std::string publish(const std::string& build) {
    const std::string digest = crypto::sha256_hex(build);
    api.set_json("GET", "/api/client/app/release", 200,
                 {{"sha256", digest}, {"sig", signer.sign(build)}, {"file", "/download/VellaquintLauncher"}});
    api.set("GET", "/download/VellaquintLauncher",
            {.status = 200, .body = build, .content_type = "application/octet-stream"});
    return digest;
  }

  std::string run(const std::vector<std::string>& calls) {
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), calls.begin(), calls.end());
    const auto r = test::run_as_user(
        {.uid = kPlayer,
         .gid = kPlayer,
         .cwd = "/",
         .env = {"APPDATA=" + home.string(), "VELLA_API_URL=" + api.base_url(), "VELLA_API_FALLBACKS=",
                 "VELLA_MIRRORS=", "NO_PROXY=127.0.0.1,localhost", "no_proxy=127.0.0.1,localhost",
                 "VELLA_TEST_UPDATE_KEY=" + signer.public_key_hex()},
         .passwd = std::nullopt},
        argv);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
  }

  std::string notice(const std::string& digest) const {
    return "ok " + json{{"owner_only", folder.string()}, {"sha256", digest}}.dump() + "\n";
  }

  test::TempDir root;
  test::FakeApi api;
  test::UpdateSigner signer;
  fs::path folder, exe, home;
};

TEST_F(OwnerOnlyUpdate, RootsFolderIsToldOncePerBuildAndNothingIsDownloaded) {
  const std::string first = publish("launcher build 0.0.63\n");
  EXPECT_EQ(run({"app_build_info", "{}"}), notice(first));
  // The next start says nothing of the same build.
  EXPECT_EQ(run({"app_build_info", "{}"}), "ok null\n");
  const std::string second = publish("launcher build 0.0.64\n");
  EXPECT_EQ(run({"app_build_info", "{}", "app_build_info", "{}"}), notice(second) + "ok null\n");

  // Asked to install all the same, it refuses before any download, naming the folder.
  EXPECT_EQ(run({"app_update", json{{"sourceUrl", "/download/VellaquintLauncher"}, {"expectedSha256", second},
                                    {"signature", signer.sign("launcher build 0.0.64\n")}}
                                   .dump()}),
            "err the launcher in " + folder.string() + " can be updated only by the owner of that folder\n");
  EXPECT_EQ(api.count("/download/VellaquintLauncher"), 0u);
  EXPECT_EQ(names_in(folder), std::set<std::string>{"VellaquintLauncher"});
}

// Whose the file and its folder are decides; only the player's own file in the player's
// own writable folder is offered the download.
TEST_F(OwnerOnlyUpdate, OnlyThePlayersOwnFileAndFolderAreOfferedTheBuild) {
  struct Case {
    const char* what;
    uid_t folder_owner;
    unsigned folder_mode;
    uid_t file_owner;
    bool offered;
  };
  const Case cases[] = {
      {"the player's file in the player's folder", kPlayer, 0755, kPlayer, true},
      {"root's file in the player's folder", kPlayer, 0755, 0, false},
      {"the player's file in root's folder", 0, 0755, kPlayer, false},
      {"the player's file in root's folder everyone may write (sticky)", 0, 01777, kPlayer, false},
      {"the player's folder, not writable", kPlayer, 0555, kPlayer, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    ASSERT_EQ(::chown(exe.c_str(), c.file_owner, c.file_owner), 0);
    ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
    // A fresh build each time: what was told of before is not told again.
    const std::string build = std::string("build for ") + c.what;
    const std::string digest = publish(build);
    const std::string offer = "ok " +
                              json{{"sha256", digest}, {"signature", signer.sign(build)},
                                   {"source_url", "/download/VellaquintLauncher"}}
                                  .dump() +
                              "\n";
    EXPECT_EQ(run({"app_build_info", "{}"}), c.offered ? offer : notice(digest));
  }
}

}  // namespace
}  // namespace vella::upkeep
