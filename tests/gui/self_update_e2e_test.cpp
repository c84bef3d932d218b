// Self-update end to end: a copy of the launcher in a temporary folder, started in
// window mode against the fake API, is offered a signed new build (itself with a few
// bytes appended), installs it, ends, and the new build runs and sweeps the
// leftovers. Again with the move of the new build into place made to fail: the old
// launcher is put back and still runs.

#include "support/eventually.hpp"
#include "gui_harness.hpp"
#include "platform/crypto.hpp"
#include "platform/file_replace.hpp"
#include "support/fake_api.hpp"
#include "support/update_signer.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <set>

namespace vella::test::gui {
namespace {

using nlohmann::json;

// A safety limit: a launcher start with its update check on two starved cores can take minutes.
constexpr auto kStartTimeout = 300s;

#ifdef VELLA_UPDATE_TEST_HOOKS
constexpr bool kTestKeysBuiltIn = true;
#else
constexpr bool kTestKeysBuiltIn = false;
#endif

// Processes whose program or command line lies in `folder`: the builds and scripts
// this test started there.
std::vector<pid_t> processes_in(const fs::path& folder) {
  std::vector<pid_t> out;
  const std::string prefix = folder.string() + "/";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code lec;
    const std::string exe = fs::read_symlink(e.path() / "exe", lec).string();
    std::string cmdline;
    if (auto c = platform::read_whole_file(e.path() / "cmdline")) cmdline = *c;
    if (exe.starts_with(prefix) || cmdline.find(prefix) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

void end_processes_in(const fs::path& folder) {
  for (pid_t pid : processes_in(folder)) {
    ::kill(-pid, SIGKILL);  // its session's group: the web view's helpers too
    ::kill(pid, SIGKILL);
  }
}

bool runs_from(const fs::path& exe) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::error_code lec;
    if (fs::read_symlink(e.path() / "exe", lec) == exe) return true;
  }
  return false;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

class SelfUpdateE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new Xvfb(); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    if (!kTestKeysBuiltIn) GTEST_SKIP() << "built without VELLA_UPDATE_TEST_HOOKS";
    ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
    exe = folder.path() / "vellaquint-launcher";
    fs::copy_file(binary_dir() / "vellaquint-launcher", exe);
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    old_build = *platform::read_whole_file(exe);
    new_build = old_build + "\nnew launcher build\n";
    const std::string digest = crypto::sha256_hex(new_build);
    // Offered to every build; the new one finds its own digest and is offered nothing.
    api.set_json("GET", "/api/client/app/release", 200,
                 {{"sha256", digest}, {"sig", signer.sign(new_build)}, {"file", "/download/VellaquintLauncher"}});
    api.set("GET", "/download/VellaquintLauncher",
            {.status = 200, .body = new_build, .content_type = "application/octet-stream"});
  }

  void TearDown() override { end_processes_in(folder.path()); }

  std::vector<std::string> env(std::vector<std::string> extra = {}) {
    std::vector<std::string> e = {
        "DISPLAY=" + xvfb_->display(), "APPDATA=" + appdata.path().string(), "VELLA_API_URL=" + api.base_url(),
        "VELLA_API_FALLBACKS=", "VELLA_MIRRORS=", "NO_PROXY=127.0.0.1,localhost", "no_proxy=127.0.0.1,localhost",
        "http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9", "HTTP_PROXY=http://127.0.0.1:9",
        "HTTPS_PROXY=http://127.0.0.1:9", "NO_AT_BRIDGE=1", "VELLA_TEST_UPDATE_KEY=" + signer.public_key_hex(),
        "LD_PRELOAD", "VELLA_TEST_FAIL_RENAME_TO"};
    e.insert(e.end(), extra.begin(), extra.end());
    return environment_with(e);
  }

  static inline Xvfb* xvfb_ = nullptr;
  TempDir folder, appdata;
  FakeApi api;
  UpdateSigner signer;
  fs::path exe;
  std::string old_build, new_build;
};

TEST_F(SelfUpdateE2E, InstallsTheSignedBuildWhichRunsAndSweepsTheLeftovers) {
  Child old_launcher({exe.string()}, env());
  ASSERT_TRUE(old_launcher.started());
  ASSERT_EQ(old_launcher.wait_exit(kStartTimeout), 0) << old_launcher.output();
  const std::string old_name = "vellaquint-launcher." + std::to_string(old_launcher.pid()) + ".old";

  // The new build sits at the launcher's path and was started: it asks for the
  // release itself and is offered nothing.
  EXPECT_EQ(*platform::read_whole_file(exe), new_build);
  EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_TRUE(test::eventually([&] { return api.count("/api/client/app/release") >= 2; }, kStartTimeout))
      << api.count("/api/client/app/release");
  EXPECT_TRUE(runs_from(exe));
  EXPECT_EQ(api.count("/download/VellaquintLauncher"), 1u);

  // Its start removed the old build's ".old" file; nothing else is left beside it.
  EXPECT_TRUE(test::eventually([&] { return names_in(folder.path()) == std::set<std::string>{"vellaquint-launcher"}; }, 30s))
      << ::testing::PrintToString(names_in(folder.path()));
}

TEST_F(SelfUpdateE2E, FailedMoveIntoPlaceKeepsTheLauncherWhichStillRuns) {
  const fs::path shim = binary_dir() / "vella-rename-fault.so";
  ASSERT_TRUE(fs::exists(shim)) << shim;
  Child old_launcher({exe.string()}, env({"LD_PRELOAD=" + shim.string(), "VELLA_TEST_FAIL_RENAME_TO=" + exe.string()}));
  ASSERT_TRUE(old_launcher.started());
  ASSERT_EQ(old_launcher.wait_exit(kStartTimeout), 0) << old_launcher.output();
  const std::string pid = std::to_string(old_launcher.pid());

  // The old build was moved back; the swap script (which fails the same way) is left
  // to retry with the verified download beside it.
  EXPECT_EQ(*platform::read_whole_file(exe), old_build);
  const auto names = names_in(folder.path());
  EXPECT_TRUE(names.contains("VellaquintLauncher_update_" + pid + ".tmp")) << ::testing::PrintToString(names);
  EXPECT_FALSE(names.contains("vellaquint-launcher." + pid + ".old")) << ::testing::PrintToString(names);
  end_processes_in(folder.path());  // the script

  // Started again, the launcher runs; offered nothing this time, it stays.
  api.set("GET", "/api/client/app/release", {.status = 404, .body = "{}"});
  api.clear_log();
  Child again({exe.string()}, env());
  ASSERT_TRUE(again.started());
  EXPECT_TRUE(test::eventually([&] { return api.count("/api/client/app/release") >= 1; }, kStartTimeout)) << again.output();
  EXPECT_FALSE(again.wait_exit(2s).has_value()) << again.output();
  EXPECT_TRUE(runs_from(exe));
  // Its start swept the old download and the script.
  EXPECT_TRUE(test::eventually([&] { return names_in(folder.path()) == std::set<std::string>{"vellaquint-launcher"}; }, 30s))
      << ::testing::PrintToString(names_in(folder.path()));
}

}  // namespace
}  // namespace vella::test::gui
