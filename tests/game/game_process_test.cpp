// The game process end to end with a fake `java`: what it receives, where its output
// goes, and what the page hears when it ends.

#include "core/flags.hpp"
#include "game/exit_watch.hpp"
#include "game/game_process.hpp"
#include "game/launch_fixtures.hpp"
#include "support/command_env.hpp"
#include "support/console_capture.hpp"
#include "support/hostile_folder.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace vella::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Args read_lines(const fs::path& p) {
  Args out;
  std::istringstream in(read_text(p));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class GameProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("JAVA_TOOL_OPTIONS", "-Dinjected=1");
    env.set("_JAVA_OPTIONS", "-Dinjected=2");
    env.set("JDK_JAVA_OPTIONS", "-Dinjected=3");
    env.set("CLASSPATH", "/nowhere");
    env.set("JAVA_OPTS", "-Xmx1M");
    env.set("VELLA_FAKE_MARK", "kept");
    java = test::install_fake_java(dir.path() / "jre");
    test::touch(game / "client.jar");  // the class path is never empty
    core::launch_in_progress.store(true);
  }
  void TearDown() override { core::launch_in_progress.store(false); }

  GameProcessSpec spec() {
    GameProcessSpec s;
    s.java_path = java;
    s.game_folder = game;
    s.pack_id = "survival";
    s.game_version = "1.20.1";
    s.main_class = "net.minecraft.client.main.Main";
    s.player_name = "Steve";
    s.player_uuid = "0f0e0d0c-0b0a-4908-8706-050403020100";
    s.game_token = "tok 123";
    s.api_base = "http://127.0.0.1:9";
    s.assets_dir = dir.path() / "assets";
    s.asset_index = "5";
    s.join_host = "127.0.0.1:25566";
    s.extra_jvm_args = "-Xss2M --width 800 --width 1024";
    s.memory_mb = 6144;
    return s;
  }
  void mode(std::string_view m) { test::touch(game / "fake-mode", m); }
  // Starts the fake and follows it to its end on this thread.
  void run_to_end() {
    auto child = start_game_process(spec(), [] { return std::optional<std::uint64_t>(8192ull << 20); });
    ASSERT_TRUE(child.has_value()) << child.error();
    watch_game_exit(std::move(*child), app, game);
  }

  test::ScopedEnv env;
  test::TempDir dir;
  fs::path game = dir.path() / "packs" / "survival";
  fs::path java;
  test::RecordingApp app;
};

TEST_F(GameProcess, NormalEndWithEverythingTheGameNeeds) {
  test::touch(game / "client.jar");
  run_to_end();

  const std::string G = game.string();
  Args expected = test::fixed_jvm_options(4915, false);
  for (std::string a : {"-Djava.library.path=" + G + "/natives", std::string("-Xss2M"), std::string("-cp"),
                        G + "/client.jar", std::string("net.minecraft.client.main.Main"), std::string("--width"),
                        std::string("800"), std::string("--username"), std::string("Steve"), std::string("--version"),
                        std::string("1.20.1"), std::string("--gameDir"), G, std::string("--assetsDir"),
                        (dir.path() / "assets").string(), std::string("--assetIndex"), std::string("5"),
                        std::string("--uuid"), std::string("0f0e0d0c-0b0a-4908-8706-050403020100"),
                        std::string("--accessToken"), std::string("tok 123"), std::string("--server"),
                        std::string("127.0.0.1"), std::string("--port"), std::string("25566")})
    expected.push_back(a);
  EXPECT_EQ(read_lines(game / "record" / "argv"), expected);
  EXPECT_EQ(read_text(game / "record" / "cwd"), fs::canonical(game).string() + "\n");

  const Args environment = read_lines(game / "record" / "env");
  for (const auto& var : environment) {
    for (std::string_view name : {"JAVA_TOOL_OPTIONS=", "_JAVA_OPTIONS=", "JDK_JAVA_OPTIONS=", "CLASSPATH=",
                                  "JAVA_OPTS="})
      EXPECT_FALSE(var.starts_with(name)) << var;
  }
  EXPECT_NE(std::find(environment.begin(), environment.end(), "VELLA_FAKE_MARK=kept"), environment.end());

  EXPECT_EQ(read_text(game / "logs" / "latest.log"), "out line from the game\nerr line from the game\n");
  EXPECT_TRUE(fs::is_directory(game / "natives"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "assets"));

  const auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "game:exit");
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_EQ(app.window.calls(), (Args{"show", "unminimize", "set_focus"}));
  EXPECT_FALSE(core::launch_in_progress.load());
}

// The start hands Java the folders the walk judged, by the same absolute paths, and
// starts it in the folder the walk opened; where that cannot be had, Java does not run
// and the error says what is wrong.
TEST_F(GameProcess, StartsOnlyWithWhatTheWalkJudged) {
  const std::string G = game.string();
  const fs::path outside = dir.path() / "outside";
  struct Row {
    const char* what;
    std::function<void(GameProcessSpec&)> make;
    std::optional<std::string> error;  // none: the game starts
  };
  const std::vector<Row> rows{
      {"a pack with a library", [&](GameProcessSpec&) { test::touch(game / "libraries/org/x/1/x-1.jar"); },
       std::nullopt},
      {"an older log that links to another file",
       [&](GameProcessSpec&) {
         test::touch(outside / "notes.txt", "the player's notes");
         fs::create_directories(game / "logs");
         fs::create_symlink(outside / "notes.txt", game / "logs" / "latest.log");
       },
       std::nullopt},
      {"natives is a file", [&](GameProcessSpec&) { test::touch(game / "natives"); },
       G + "/natives: Not a directory (os error 20)"},
      {"natives links to a place that is not there",
       [&](GameProcessSpec&) { fs::create_directory_symlink(outside / "gone", game / "natives"); },
       G + "/natives: No such file or directory (os error 2)"},
      {"natives links to a folder anyone may write",
       [&](GameProcessSpec&) {
         fs::create_directories(outside / "shared");
         fs::permissions(outside / "shared", fs::perms::all);
         fs::create_directory_symlink(outside / "shared", game / "natives");
       },
       "refused"},
      {"nothing for the class path", [&](GameProcessSpec&) { fs::remove(game / "client.jar"); },
       "Пустой class path: нет ни " + G + "/client.jar, ни одного .jar в " + G + "/libraries; проверьте файлы сборки"},
      {"a pack folder named from the working folder",
       [&](GameProcessSpec& s) { s.game_folder = "packs/survival"; }, "not an absolute path: packs/survival"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(game);
    fs::remove_all(outside);
    test::touch(game / "client.jar");
    GameProcessSpec s = spec();
    row.make(s);
    auto child = start_game_process(s, [] { return std::optional<std::uint64_t>(8192ull << 20); });
    if (row.error) {
      ASSERT_FALSE(child.has_value());
      if (*row.error == "refused") {
        EXPECT_TRUE(platform::is_untrusted_folder(child.error())) << child.error();
        EXPECT_NE(child.error().find((outside / "shared").string()), std::string::npos) << child.error();
      } else {
        EXPECT_EQ(child.error(), *row.error);
      }
      EXPECT_FALSE(fs::exists(game / "record"));  // Java never ran
      continue;
    }
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(read_text(game / "record" / "cwd"), fs::canonical(game).string() + "\n");
    const Args argv = read_lines(game / "record" / "argv");
    const auto at = [&](std::string_view key) {
      const auto it = std::find(argv.begin(), argv.end(), key);
      return it == argv.end() || it + 1 == argv.end() ? std::string() : it[1];
    };
    std::string class_path = G + "/client.jar";
    if (fs::exists(game / "libraries")) class_path += ":" + G + "/libraries/org/x/1/x-1.jar";
    EXPECT_EQ(at("-cp"), class_path);
    EXPECT_NE(std::find(argv.begin(), argv.end(), "-Djava.library.path=" + G + "/natives"), argv.end());
    EXPECT_EQ(at("--gameDir"), G);
    EXPECT_EQ(at("--assetsDir"), (dir.path() / "assets").string());
    EXPECT_TRUE(fs::is_directory(game / "natives"));
    // The log is a file of its own now; what a link there led to is untouched.
    EXPECT_FALSE(fs::is_symlink(game / "logs" / "latest.log"));
    EXPECT_EQ(read_text(game / "logs" / "latest.log"), "out line from the game\nerr line from the game\n");
    if (fs::exists(outside / "notes.txt")) {
      EXPECT_EQ(read_text(outside / "notes.txt"), "the player's notes");
    }
  }
}

TEST_F(GameProcess, CrashEndsCarryCodeAndText) {
  struct Case {
    std::string mode;
    int code;
    std::string log;   // crash_log
    fs::path path;     // crash_path
  };
  const std::string tail = "out line from the game\nerr line from the game";
  for (const Case& c : std::vector<Case>{
           {"exit1", 1, tail, game / "logs" / "latest.log"},
           {"term", 128 + SIGTERM, tail, game / "logs" / "latest.log"},
           {"crash", 3, "Description: boom", game / "crash-reports" / "crash-2026-01-01.txt"},
       }) {
    fs::remove_all(game / "crash-reports");
    mode(c.mode);
    test::RecordingApp fresh;
    auto child = start_game_process(spec());
    ASSERT_TRUE(child.has_value()) << child.error();
    core::launch_in_progress.store(true);
    watch_game_exit(std::move(*child), fresh, game);
    const auto events = fresh.events();
    ASSERT_EQ(events.size(), 1u) << c.mode;
    EXPECT_EQ(events[0].name, "game:crash");
    EXPECT_EQ(events[0].payload,
              (nlohmann::json{{"exit_code", c.code}, {"crash_log", c.log}, {"crash_path", c.path.string()}}))
        << c.mode;
    EXPECT_EQ(fresh.window.calls(), (Args{"show", "unminimize", "set_focus"}));
    EXPECT_FALSE(core::launch_in_progress.load());
  }
}

TEST_F(GameProcess, ChildIsCleanlyDetachedFromTheLauncher) {
  // What the launcher might carry: an inheritable descriptor, an ignored signal (the
  // blocked one is for the process layer's own test: the shell clears its mask).
  const int stray = ::dup2(STDERR_FILENO, 77);
  ASSERT_EQ(stray, 77);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  auto old_term = std::signal(SIGTERM, SIG_IGN);

  mode("term");
  auto child = start_game_process(spec());

  std::signal(SIGTERM, old_term);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::close(stray);
  ASSERT_TRUE(child.has_value()) << child.error();
  const auto pid = child->pid();
  auto code = child->wait();
  ASSERT_TRUE(code.has_value());
  // An inherited SIG_IGN would have let the fake live on to exit 0.
  EXPECT_EQ(*code, 128 + SIGTERM);

  const Args fds = read_lines(game / "record" / "fds");
  EXPECT_EQ(std::find(fds.begin(), fds.end(), "77"), fds.end());
  EXPECT_EQ(read_text(game / "record" / "sid"), std::to_string(pid) + "\n");
}

TEST_F(GameProcess, ConsoleLinesOfAStartAndACrash) {
  test::touch(game / "authlib-injector.jar");
  mode("exit1");
  const std::string out = test::capture_console([&] { run_to_end(); }).out;
  const std::string pid = [&] {
    std::string p = read_text(game / "record" / "pid");
    return p.substr(0, p.find('\n'));
  }();
  EXPECT_EQ(out, "[game] preparing pack survival ==========\n"
                 "[game] install root: " + dir.path().string() + "\n"
                 "[game] pack folder: " + game.string() + "\n"
                 "[game] java binary: " + java.string() + "\n"
                 "[launch] main class: net.minecraft.client.main.Main\n"
                 "[launch] game version: 1.20.1\n"
                 "[launch] RAM 6144 MB reduced to 4915 MB (system has 8192 MB)\n"
                 "[game] skin agent: " + (game / "authlib-injector.jar").string() + "\n"
                 "[game] starting the JVM\n"
                 "[game] JVM started, pid " + pid + "\n"
                 "[game] Game crashed with exit code 1. Emitting crash dialog event.\n");
}

TEST_F(GameProcess, SecondStartTruncatesTheLog) {
  test::touch(game / "logs" / "latest.log", std::string(10000, 'x'));
  run_to_end();
  EXPECT_EQ(read_text(game / "logs" / "latest.log"), "out line from the game\nerr line from the game\n");
}

TEST_F(GameProcess, MissingJavaIsTheSystemsError) {
  auto s = spec();
  s.java_path = dir.path() / "gone" / "java";
  auto child = start_game_process(s);
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), s.java_path.string() + ": No such file or directory (os error 2)");
  // The folders made on the way stay.
  EXPECT_TRUE(fs::is_directory(game / "logs"));
}

TEST_F(GameProcess, EventsWaitForTheLaunchsAnswer) {
  std::promise<void> answered;
  auto child = start_game_process(spec());
  ASSERT_TRUE(child.has_value());
  std::thread watch([&, c = std::move(*child)]() mutable {
    watch_game_exit(std::move(c), app, game, answered.get_future().share());
  });
  // The game ends at once; nothing may reach the page before the answer is out.
  for (int i = 0; i < 3000 && !fs::exists(game / "record" / "pid"); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(core::launch_in_progress.load());
  answered.set_value();
  watch.join();
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "game:exit");
}

TEST_F(GameProcess, FailedWaitIsACrashWithTheSystemsText) {
  // Not our child: the wait fails.
  watch_game_exit(platform::ChildProcess(1), app, game);
  const auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "game:crash");
  EXPECT_EQ(events[0].payload, (nlohmann::json{{"exit_code", -1},
                                               {"crash_log", "No child processes (os error 10)"},
                                               {"crash_path", ""}}));
  EXPECT_FALSE(core::launch_in_progress.load());
}

class CrashText : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path game = dir.path();
  fs::path log = game / "logs" / "latest.log";
};

TEST_F(CrashText, ReportIsCutToItsFirst4000Characters) {
  std::string report;
  for (int i = 0; i < 10000; ++i) report += (i % 2 ? "ж" : "a");
  test::touch(game / "crash-reports" / "crash.txt", report);
  test::touch(log, "log line");
  auto t = find_crash_text(game, 1);
  // 4000 characters: 2000 one-byte and 2000 two-byte ones.
  EXPECT_EQ(t.text, report.substr(0, 6000));
  EXPECT_EQ(t.path, (game / "crash-reports" / "crash.txt").string());
}

TEST_F(CrashText, NewestReportByTimeOtherExtensionsIgnored) {
  const fs::path reports = game / "crash-reports";
  const auto now = fs::file_time_type::clock::now();
  // Names sort the other way round from their times.
  const std::pair<const char*, int> files[] = {{"a-newest.txt", -10}, {"b-middle.txt", -200}, {"c-oldest.txt", -3000},
                                               {"z-newer.log", 0}, {"z-newer.txt.gz", 0}};
  for (const auto& [name, age] : files) {
    test::touch(reports / name, name);
    fs::last_write_time(reports / name, now + std::chrono::seconds(age));
  }
  auto t = find_crash_text(game, 1);
  EXPECT_EQ(t.text, "a-newest.txt");
  EXPECT_EQ(t.path, (reports / "a-newest.txt").string());
  // A newer report wins whatever its name.
  test::touch(reports / "0-latest.txt", "latest");
  fs::last_write_time(reports / "0-latest.txt", now + std::chrono::seconds(5));
  EXPECT_EQ(find_crash_text(game, 1).text, "latest");
}

TEST_F(CrashText, LogTailIsItsLast40Lines) {
  std::string text;
  for (int i = 1; i <= 100; ++i) text += "line " + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
  test::touch(log, text);
  std::string expected;
  for (int i = 61; i <= 100; ++i) expected += (i > 61 ? "\n" : "") + std::string("line ") + std::to_string(i);
  auto t = find_crash_text(game, 1);
  EXPECT_EQ(t.text, expected);
  EXPECT_EQ(t.path, log.string());

  test::touch(log, "a\nb\n\nc");
  EXPECT_EQ(find_crash_text(game, 1).text, "a\nb\n\nc");
}

TEST_F(CrashText, FallsBackToTheFixedSentence) {
  EXPECT_EQ(find_crash_text(game, -1073741819).text, "Процесс игры завершился с кодом ошибки -1073741819.");
  EXPECT_EQ(find_crash_text(game, 1).path, "");

  test::touch(game / "crash-reports" / "bad.txt", "\xff\xfe broken");
  auto t = find_crash_text(game, 2);
  EXPECT_EQ(t.text, "Процесс игры завершился с кодом ошибки 2.");
  EXPECT_EQ(t.path, (game / "crash-reports" / "bad.txt").string());

  test::touch(log, "\xc3\x28");
  t = find_crash_text(game, 2);
  EXPECT_EQ(t.text, "Процесс игры завершился с кодом ошибки 2.");
  EXPECT_EQ(t.path, log.string());

  test::touch(log, "");
  EXPECT_EQ(find_crash_text(game, 2).text, "Процесс игры завершился с кодом ошибки 2.");
}

// The log is read as the game wrote it: a link at its name leads the search nowhere.
TEST_F(CrashText, LogBehindALinkIsNotRead) {
  test::touch(dir.path() / "notes.txt", "the player's private notes");
  fs::create_directories(log.parent_path());
  fs::create_symlink(dir.path() / "notes.txt", log);
  auto t = find_crash_text(game, 1);
  EXPECT_EQ(t.text, "Процесс игры завершился с кодом ошибки 1.");
  EXPECT_EQ(t.path, log.string());
}

// Reports are the game's own regular files: a link at a report's name never shows what
// it leads to, a FIFO never holds the search, and a refused folder or report moves the
// search on to the log.
TEST_F(CrashText, OnlyTheGamesOwnReportsAreShown) {
  const fs::path reports = game / "crash-reports";
  test::TempDir outside;
  const fs::path letter = outside.path() / "letter.txt";
  test::touch(letter, "the player's private letter");
  test::touch(log, "log line");
  struct Row {
    const char* what;
    std::function<void()> make;
    bool report_shown;  // else the log's tail
  };
  const auto newest = [&](const char* name) {
    test::touch(reports / name, "the game's report");
    fs::last_write_time(reports / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  const std::vector<Row> rows{
      {"a link to a file of the player's, newer than the report",
       [&] {
         newest("crash-1.txt");
         fs::create_symlink(letter, reports / "crash-2.txt");
       },
       true},
      {"only a link", [&] { fs::create_symlink(letter, reports / "crash-2.txt"); }, false},
      {"a FIFO at a report's name",
       [&] {
         newest("crash-1.txt");
         test::make_fifo(reports / "crash-2.txt");
       },
       true},
      {"the folder others may write",
       [&] {
         newest("crash-1.txt");
         fs::permissions(reports, fs::perms::all);
       },
       false},
      {"the newest report others may write",
       [&] {
         newest("crash-1.txt");
         test::touch(reports / "crash-2.txt", "a report anyone could have written");
         fs::permissions(reports / "crash-2.txt", fs::perms(0666));
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(reports);
    fs::create_directories(reports);
    row.make();
    const auto t = find_crash_text(game, 1);
    if (row.report_shown) {
      EXPECT_EQ(t.text, "the game's report");
      EXPECT_EQ(t.path, (reports / "crash-1.txt").string());
    } else {
      EXPECT_EQ(t.text, "log line");
      EXPECT_EQ(t.path, log.string());
    }
  }
}

TEST_F(CrashText, LargeLogIsReadFromItsEnd) {
  std::string text(3u << 20, 'x');
  text += "\n";
  for (int i = 1; i <= 50; ++i) text += "tail " + std::to_string(i) + "\n";
  test::touch(log, text);
  auto t = find_crash_text(game, 1);
  EXPECT_TRUE(t.text.starts_with("tail 11\n"));
  EXPECT_TRUE(t.text.ends_with("tail 50"));
}

}  // namespace
}  // namespace vella::game
