// Where the data folder is when the launcher is started with no HOME, APPDATA or
// XDG_DATA_HOME (a service, a kiosk, a cron job) or with a home it cannot write: the
// launcher and the commands run as another system user from a folder everyone shares,
// with a user database of the test's own.

#include "support/as_user.hpp"
#include "support/fake_api.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vella::app {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kPlayer = 64611;     // listed, with a home of their own
constexpr uid_t kNoHome = 64612;     // listed, with a home that cannot be made
constexpr uid_t kUnlisted = 64613;   // not in the user database at all

fs::path built(const char* name) {
  const char* dir = std::getenv("VELLA_TEST_BINARY_DIR");
  return fs::path(dir ? dir : ".") / name;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

class DataFolderPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root; not run as uid " << ::geteuid();
    fs::permissions(root.path(), fs::perms(0755));
    shared = root.path() / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms(01777));
    home = root.path() / "home" / "vqplayer";
    fs::create_directories(home);
    fs::permissions(root.path() / "home", fs::perms(0755));
    ASSERT_EQ(::chown(home.c_str(), kPlayer, kPlayer), 0);
    locked_home = root.path() / "locked" / "vqlocked";
    fs::create_directories(root.path() / "locked");
    fs::permissions(root.path() / "locked", fs::perms(0755));
    // The machine's users and two of the test's own.
    std::ifstream in("/etc/passwd");
    std::string db{std::istreambuf_iterator<char>(in), {}};
    if (!db.empty() && db.back() != '\n') db += '\n';
    db += "vqplayer:x:" + std::to_string(kPlayer) + ":" + std::to_string(kPlayer) + "::" + home.string() + ":/bin/sh\n";
    db += "vqlocked:x:" + std::to_string(kNoHome) + ":" + std::to_string(kNoHome) + "::" + locked_home.string() +
          ":/bin/sh\n";
    passwd = root.path() / "passwd";
    std::ofstream(passwd) << db;
    fs::permissions(passwd, fs::perms(0644));
    // A user database of our own needs a mount namespace; a system that gives none skips.
    const auto probe = test::run_as_user({.uid = kPlayer, .gid = kPlayer, .cwd = "/", .env = {}, .passwd = passwd},
                                         {"/bin/true"});
    if (probe.exit_code == 120) GTEST_SKIP() << "no mount namespace here for a user database of the test's own";
    ASSERT_EQ(probe.exit_code, 0) << probe.output;
  }

  test::RunOutput run(uid_t uid, std::vector<std::string> env, const std::vector<std::string>& argv) {
    env.insert(env.end(), {"PATH=/usr/bin:/bin", "VELLA_API_URL=" + api.base_url(), "VELLA_API_FALLBACKS=",
                           "VELLA_MIRRORS=", "NO_PROXY=127.0.0.1,localhost", "no_proxy=127.0.0.1,localhost"});
    return test::run_as_user({.uid = uid, .gid = uid, .cwd = shared, .env = env, .passwd = passwd}, argv);
  }

  test::TempDir root;
  test::FakeApi api;
  fs::path shared, home, locked_home, passwd;
};

// The launcher in console mode: nothing is made in the shared working folder, whatever
// the home; a data folder that cannot be made is said, with the folder and the reason.
TEST_F(DataFolderPlace, NoHomeNeverFallsBackToTheWorkingFolder) {
  const std::string unmade = "/.local/share/.vellaquint";
  // "/" is root's: the folder under it cannot be made by a player, unless someone left it.
  const bool root_has_it = fs::exists("/.local");
  struct Case {
    const char* what;
    uid_t uid;
    std::vector<std::string> env;
    std::string data_folder;  // made, the player's, 0700; empty: none made
    std::string said;         // the start-up line; empty: none
  };
  const std::string refused = " не удаётся создать: нет прав доступа. Настройки и вход не будут сохраняться.\n";
  const Case cases[] = {
      {"no HOME: the home from the user database", kPlayer, {}, (home / ".local/share/.vellaquint").string(), ""},
      {"no HOME, the database's home cannot be made", kNoHome, {}, "",
       "[launcher] Папку данных лаунчера «" + (locked_home / ".local/share/.vellaquint").string() + "»" + refused},
      {"no HOME, not in the user database", kUnlisted, {}, "", "[launcher] Папку данных лаунчера «" + unmade + "»" + refused},
      {"HOME=/ wins over the database", kPlayer, {"HOME=/"}, "", "[launcher] Папку данных лаунчера «" + unmade + "»" + refused},
      {"a relative HOME is no home", kPlayer, {"HOME=.", "APPDATA=.", "XDG_DATA_HOME=data"},
       (home / ".local/share/.vellaquint").string(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run(c.uid, c.env, {built("vellaquint-launcher").string(), "--cli"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(entries(shared), std::vector<std::string>{});
    if (!c.data_folder.empty()) {
      struct stat st {};
      ASSERT_EQ(::stat(c.data_folder.c_str(), &st), 0) << r.output;
      EXPECT_EQ(st.st_uid, c.uid);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_EQ(r.output.find("Папку данных"), std::string::npos) << r.output;
    }
    if (!c.said.empty() && !root_has_it) {
      EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    }
  }
}

// With a home it cannot write, the page is told at its start, and a save says what was
// not kept and why, naming the folder.
TEST_F(DataFolderPlace, HomeThatCannotBeWrittenIsSaidAtStartAndAtEverySave) {
  if (fs::exists("/.local")) GTEST_SKIP() << "/.local exists on this machine: HOME=/ is writable below it";
  const std::string problem = "the data folder /.local/share/.vellaquint cannot be made: Permission denied (os error 13)";
  const auto r = run(kPlayer, {"HOME=/"},
                     {built("tests/vella-command-run").string(), "data_folder_check", "{}", "prefs_store",
                      R"({"memoryMb":2048})", "vault_store", R"({"session":{"token":"t","username":"u"}})",
                      "prefs_load", "{}"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::istringstream lines(r.output);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  ASSERT_EQ(got.size(), 4u) << r.output;
  EXPECT_EQ(got[0], "ok \"" + problem + "\"");
  EXPECT_EQ(got[1], "err settings not saved: " + problem);
  EXPECT_EQ(got[2], "err session not saved: " + problem);
  // The settings in use are the defaults, never read from or written anywhere else.
  EXPECT_NE(got[3].find(R"("memory_mb":4096)"), std::string::npos) << got[3];
  EXPECT_EQ(entries(shared), std::vector<std::string>{});
}

}  // namespace
}  // namespace vella::app
