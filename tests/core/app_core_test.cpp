// The data folder, the start-up migration of the old preferences file, the core's
// lock, and console lines.

#include "core/app_core.hpp"
#include "core/console.hpp"
#include "core/data_folder.hpp"
#include "core/flags.hpp"
#include "support/command_env.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace vella::core {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

CoreOptions fixed_id() {
  CoreOptions o;
  o.machine_id = [] { return std::string(64, 'a'); };
  return o;
}

TEST(DataFolder, BaseFollowsAppdataThenXdgThenHome) {
  test::ScopedEnv env;
  env.set("APPDATA", "/srv/data");
  env.set("XDG_DATA_HOME", "/xdg");
  env.set("HOME", "/home/p");
  EXPECT_EQ(app_data_dir(), fs::path("/srv/data"));
  EXPECT_EQ(data_folder(), fs::path("/srv/data/.vellaquint"));
  // Never the working folder: an empty or relative value is as if unset.
  env.set("APPDATA", "");
  EXPECT_EQ(app_data_dir(), fs::path("/xdg"));
  env.set("APPDATA", "data");
  EXPECT_EQ(app_data_dir(), fs::path("/xdg"));
  env.set("APPDATA", "\xFF");  // not valid text: as if unset
  EXPECT_EQ(app_data_dir(), fs::path("/xdg"));
  env.unset("APPDATA");
  EXPECT_EQ(app_data_dir(), fs::path("/xdg"));
  env.set("XDG_DATA_HOME", "relative/dir");  // only an absolute XDG_DATA_HOME counts
  EXPECT_EQ(app_data_dir(), fs::path("/home/p/.local/share"));
  env.unset("XDG_DATA_HOME");
  // No HOME, or one that is no absolute path: the home the user database gives.
  const struct passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  for (const char* home : {static_cast<const char*>(nullptr), "", "p", "./p"}) {
    SCOPED_TRACE(home ? home : "unset");
    if (home)
      env.set("HOME", home);
    else
      env.unset("HOME");
    EXPECT_EQ(app_data_dir(), fs::path(me->pw_dir) / ".local" / "share");
  }
}

// One absolute path per folder the launcher is given: what the walk judges is what
// everything later is handed.
TEST(DataFolder, FoldersBecomeOneAbsolutePath) {
  const fs::path cwd = fs::current_path();
  for (const auto& [text, path] : std::initializer_list<std::pair<std::string_view, fs::path>>{
           {"", cwd},
           {".", cwd},
           {"games/vq/", cwd / "games" / "vq"},
           {"./games/../vq", cwd / "vq"},
           {"/srv//games/./vq/", "/srv/games/vq"},
           {"/", "/"},
       })
    EXPECT_EQ(absolute_folder(text), path) << text;
  // The system would read the name only up to the NUL: "/srv/a" and no further.
  EXPECT_EQ(absolute_folder(std::string_view("/srv/a\0/../b", 12)).error(), "the folder name holds a NUL character");
}

TEST(AppCore, BuildCreatesThePrivateDataFolder) {
  test::CommandEnv env;
  AppCore core = build_app_core("http://127.0.0.1:9/", fixed_id());
  const fs::path dir = env.data_dir();
  ASSERT_TRUE(fs::is_directory(dir));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(core.prefs_path, dir / "prefs.json");
  EXPECT_EQ(core.session_path(), dir / "session.json");
  EXPECT_EQ(core.rest.base, "http://127.0.0.1:9");
  EXPECT_EQ(core.hwid, std::string(64, 'a'));
  EXPECT_FALSE(core.last_api_check.has_value());
  // The preferences file is left for its first reader to create.
  EXPECT_FALSE(fs::exists(core.prefs_path));
}

TEST(AppCore, OldSettingsFileBecomesPrefsOnlyWhenPrefsIsMissing) {
  struct Case {
    const char* name;
    bool settings, prefs_file, prefs_dir;
    bool expect_settings_left;
    const char* expect_prefs;  // content of prefs.json afterwards, or nullptr when not a file
  } cases[] = {
      {"only settings", true, false, false, false, "{\"memory_mb\":2048}"},
      {"both files", true, true, false, true, "{\"memory_mb\":8192}"},
      {"prefs is a folder", true, false, true, true, nullptr},
      {"neither", false, false, false, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::CommandEnv env;
    const fs::path dir = env.data_dir();
    fs::create_directories(dir);
    if (c.settings) std::ofstream(dir / "settings.json") << "{\"memory_mb\":2048}";
    if (c.prefs_file) std::ofstream(dir / "prefs.json") << "{\"memory_mb\":8192}";
    if (c.prefs_dir) fs::create_directories(dir / "prefs.json");
    build_app_core("http://127.0.0.1:9", fixed_id());
    EXPECT_EQ(fs::exists(dir / "settings.json"), c.expect_settings_left);
    if (c.expect_prefs) {
      EXPECT_EQ(slurp(dir / "prefs.json"), c.expect_prefs);
    } else {
      EXPECT_FALSE(fs::is_regular_file(dir / "prefs.json"));
    }
  }
}

TEST(AppCore, UncreatableDataFolderStillGivesACore) {
  test::CommandEnv env;
  // A file where the data folder should be.
  std::ofstream(env.data_dir()) << "x";
  AppCore core = build_app_core("http://127.0.0.1:9", fixed_id());
  EXPECT_EQ(core.prefs_path, env.data_dir() / "prefs.json");
  EXPECT_EQ(core.hwid.size(), 64u);
}

TEST(CoreLock, OneHolderAtATimeUnderContention) {
  Locked<std::pair<int, int>> shared;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        auto g = shared.lock();
        // Both halves move together only if no one else is inside.
        ++g->first;
        std::this_thread::yield();
        ++g->second;
        ASSERT_EQ(g->first, g->second);
      }
    });
  }
  for (auto& t : threads) t.join();
  auto g = shared.lock();
  EXPECT_EQ(g->first, 4000);
  EXPECT_EQ(g->second, 4000);
}

TEST(CoreLock, ReleasedGuardLetsTheNextHolderIn) {
  Locked<int> shared(0);
  auto g = shared.lock();
  EXPECT_TRUE(g.held());
  g.release();
  EXPECT_FALSE(g.held());
  *shared.lock() = 5;  // would wait forever if the release had not happened
  EXPECT_EQ(*shared.lock(), 5);
}

// Runs `fn` with standard output captured into a string.
template <typename Fn>
std::string capture_stdout(Fn fn) {
  test::TempDir dir;
  const fs::path file = dir.path() / "out.txt";
  std::fflush(stdout);
  const int saved = ::dup(1);
  FILE* f = std::fopen(file.c_str(), "w");
  ::dup2(::fileno(f), 1);
  fn();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::fclose(f);
  return slurp(file);
}

TEST(Console, LinesAppearOnlyWhileLoggingIsOn) {
  console_logging.store(false);
  EXPECT_EQ(capture_stdout([] { console_line("api", "switching API address: {} -> {}", "a", "b"); }), "");
  console_logging.store(true);
  EXPECT_EQ(capture_stdout([] {
              console_line("api", "switching API address: {} -> {}", "a", "b");
              console_out("");
              console_out("[test] Привет");
            }),
            "[api] switching API address: a -> b\n\n[test] Привет\n");
  console_logging.store(false);
}

TEST(Flags, AreSingleBytesStartingFalse) {
  EXPECT_EQ(sizeof(cancel_requested), 1u);
  EXPECT_FALSE(launch_in_progress.exchange(true));
  EXPECT_TRUE(launch_in_progress.exchange(false));
}

}  // namespace
}  // namespace vella::core
