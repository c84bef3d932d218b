// Play on the demo network in the real window: one launcher run signs in, cancels a
// Play during the Java download, plays the full demo pack (sync, Java, assets, then
// the demo game with its command line checked from the game's log, the window hidden
// while it runs), plays it again with nothing to download, and plays the mode whose
// game crashes, which must show the crash report. Another run meets what the player's own
// machine can do to a Play (a runtime that cannot be checked, a full disk) and must read
// each in Russian, in a toast that stays, its offered command getting the next Play going.

#include "gui_harness.hpp"
#include "support/demo_data.hpp"
#include "support/demo_play.hpp"
#include "support/eventually.hpp"
#include "support/fake_api.hpp"
#include "support/pasted_command.hpp"
#include "support/windows_disk.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace vella::test::gui {
namespace {

using nlohmann::json;

// Safety limits only: every wait ends on what it waits for, and a loaded two-core machine
// may take minutes for a step.
constexpr auto kStepTimeout = 300s;
constexpr auto kWindowTimeout = 60s;

// The page's report `key` for which `pred` holds (old or new).
std::optional<json> wait_report(Child& child, const std::string& key, const std::function<bool(const json&)>& pred,
                                std::chrono::milliseconds timeout = kStepTimeout) {
  return page_report(child, key, pred, timeout);
}

std::vector<json> reports(Child& child, const std::string& key) {
  std::vector<json> out;
  std::istringstream lines(child.output());
  const std::string marker = "VELLA-E2E ";
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(marker);
    if (at == std::string::npos) continue;
    auto j = json::parse(line.substr(at + marker.size()), nullptr, false);
    if (!j.is_discarded() && j.is_object() && j.value("key", "") == key) out.push_back(j["value"]);
  }
  return out;
}

auto for_mode(std::string mode) {
  return [mode = std::move(mode)](const json& v) { return v.value("mode", "") == mode; };
}

// The demo game's logged arguments ("[demo-game] arg X" lines).
std::vector<std::string> logged_arguments(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  const std::string prefix = "[demo-game] arg ";
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
  return out;
}

bool window_visible(const std::vector<std::string>& env, const std::string& name) {
  auto found = run_tool({"xdotool", "search", "--onlyvisible", "--name", name}, env, 10s);
  return found && !found->empty();
}

// Polls until the window's visibility is `want`.
bool wait_window(const std::vector<std::string>& env, const std::string& name, bool want,
                 std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (window_visible(env, name) == want) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

class PlayE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    // The JDK-made parts of the demo (client.jar, the packed runtime); quick when up to date.
    data_ = binary_dir() / "demo-net";
    auto built = run_tool({std::string(VELLA_TEST_SOURCE_DIR) + "/scripts/demo-network.sh", data_.string()},
                          environment_with({}), 180s);
    ASSERT_TRUE(built) << "scripts/demo-network.sh failed";
    seed_demo_data(api_);
    // Java downloads stop a quarter in and are held there until the test has seen the
    // cancel: the cancelled Play cannot finish its download, and whichever Play's request
    // comes first (the cancel may beat the cancelled Play's own request) the next Play's
    // passes once the gate is open.
    java_gate_ = std::make_shared<Gate>(0, std::chrono::minutes(30));
    auto seeded = seed_demo_play(api_, data_, {&fast_mirror_, &slow_mirror_},
                                 {.slow_java_downloads = -1, .slow_java_gate = java_gate_});
    ASSERT_TRUE(seeded) << seeded.error();
    // A small heap: the JVM must not reserve gigabytes for a demo.
    fs::create_directories(home_.path() / ".vellaquint");
    std::ofstream(home_.path() / ".vellaquint" / "prefs.json") << R"({"memory_mb": 512})";
  }

  std::vector<std::string> env(const json& plan) {
    const std::string base = api_.base_url();
    return environment_with(
        {"DISPLAY=" + xvfb_.display(), "APPDATA=" + home_.path().string(), "VELLA_API_URL=" + base,
         "VELLA_API_FALLBACKS=", "VELLA_MIRRORS=", "VELLA_JAVA_RELEASES_URL=" + base, "VELLA_JAVA_BUILDS_URL=" + base,
         "VELLA_JAVA_PROXIES=", "VELLA_GAME_META_URL=" + base, "VELLA_GAME_OBJECTS_URL=" + base + "/objects",
         "VELLA_DEMO_GAME_SECONDS=600", "VELLA_DEMO_GAME_QUIT_FILE=" + quit_file().string(), "NO_PROXY=127.0.0.1,localhost", "no_proxy=127.0.0.1,localhost",
         "http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9", "HTTP_PROXY=http://127.0.0.1:9",
         "HTTPS_PROXY=http://127.0.0.1:9", "NO_AT_BRIDGE=1", "VELLA_DEBUG=1", "VELLA_E2E_PLAN=" + plan.dump(),
         std::string("VELLA_E2E_DRIVER=") + VELLA_TEST_SOURCE_DIR + "/tests/gui/fixtures/driver/play-driver.js"});
  }

  // The demo game runs until this file appears and takes it away as it quits: the test
  // ends each game once it has seen what it looks for, and the next game is not ended by
  // a request meant for the one before.
  fs::path quit_file() const { return home_.path() / "quit-game"; }
  void end_game() { std::ofstream(quit_file()) << "quit\n"; }

  Xvfb xvfb_;
  std::shared_ptr<Gate> java_gate_;
  FakeApi api_;
  FakeApi fast_mirror_;
  FakeApi slow_mirror_;
  TempDir home_;
  fs::path data_;
  DemoAccount account_;
};

TEST_F(PlayE2E, CancelPlayReplayAndCrashOnTheDemoNetwork) {
  const json plan = {{"signIn", {{"username", account_.username}, {"password", account_.password}}},
                     {"plays", json::array({{{"mode", "techno"}, {"cancelOn", "Загрузка Java"}},
                                            {{"mode", "classic"}},
                                            {{"mode", "classic"}},
                                            {{"mode", "arena"}}})}};
  const auto e = env(plan);
  Child launcher({(binary_dir() / "tests" / "vellaquint-launcher-driven").string()}, e);
  ASSERT_TRUE(launcher.started());
  const fs::path root = home_.path() / ".vellaquint";
  // Every request for a file a Play fetches: asset objects, the runtime, the pack's files
  // (from the server or a mirror).
  auto file_requests = [&] {
    std::vector<RecordedRequest> all = api_.requests();
    for (FakeApi* m : {&fast_mirror_, &slow_mirror_})
      for (auto& r : m->requests()) all.push_back(std::move(r));
    std::erase_if(all, [](const RecordedRequest& r) {
      return !(r.path.starts_with("/objects/") || r.path.starts_with("/java/") ||
               (r.path.starts_with("/download/") && r.param("mode") == "classic"));
    });
    return all;
  };
  std::size_t files_after_first_play = 0;
  auto done = [&](int index) {
    return wait_report(launcher, "done", [index](const json& v) { return v.value("index", -1) == index; });
  };

  {
    SCOPED_TRACE("Cancel while Java downloads");
    auto cancelled = done(0);
    ASSERT_TRUE(cancelled) << launcher.output();
    EXPECT_TRUE((*cancelled)["cancelled"].get<bool>());
    EXPECT_FALSE((*cancelled)["started"].get<bool>());
    EXPECT_TRUE(wait_report(launcher, "toast", [](const json& v) { return v["text"] == "Запуск отменён"; }, 10s))
        << launcher.output();
    // Nothing of the half-downloaded runtime passes for an installed one.
    EXPECT_FALSE(fs::exists(root / "logs")) << "no game ran";
    EXPECT_FALSE(java_gate_->overran());
    java_gate_->open();
  }
  {
    SCOPED_TRACE("Play: sync, Java, assets, then the game");
    auto running = wait_report(launcher, "running", for_mode("classic"));
    ASSERT_TRUE(running) << launcher.output();
    // The launcher hides while the game runs; the game shows its own window.
    EXPECT_TRUE(wait_window(e, "^Vellaquint Launcher$", false, kWindowTimeout));
    EXPECT_TRUE(wait_window(e, "^Vellaquint demo game$", true, kWindowTimeout));
    // The game's log is read while this game runs: the next Play starts the log anew.
    const fs::path pack = root / "classic";
    std::string log;
    EXPECT_TRUE(test::eventually(
        [&] {
          log = read_text_file(pack / "logs" / "latest.log");
          return log.find("[demo-game] joined") != std::string::npos;
        },
        kStepTimeout))
        << log;
    end_game();
    auto finished = done(1);
    ASSERT_TRUE(finished) << launcher.output();
    EXPECT_TRUE((*finished)["started"].get<bool>()) << launcher.output();
    EXPECT_FALSE((*finished)["crashed"].get<bool>());
    EXPECT_TRUE(wait_window(e, "^Vellaquint Launcher$", true, kWindowTimeout)) << "the window comes back after the game";
    EXPECT_FALSE(fs::exists(quit_file())) << "the game took its quit request away";
    files_after_first_play = file_requests().size();

    std::vector<std::string> labels;
    for (const auto& p : reports(launcher, "progress"))
      if (p["mode"] == "classic") labels.push_back(p["label"]);
    auto seen = [&](std::string_view text) {
      return std::ranges::any_of(labels, [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(seen("Загрузка файлов")) << ::testing::PrintToString(labels);
    EXPECT_TRUE(seen("Java")) << ::testing::PrintToString(labels);
    EXPECT_TRUE(seen("Загрузка ресурсов игры")) << ::testing::PrintToString(labels);
    // The file count only goes up.
    int last = -1;
    for (const auto& l : labels) {
      int n = 0;
      if (std::sscanf(l.c_str(), "Загрузка файлов: %d/", &n) != 1) continue;
      EXPECT_GT(n, last) << l;
      last = n;
    }

    const std::vector<std::string> golden{"--username",  account_.username,
                                          "--version",   kDemoGameVersion,
                                          "--gameDir",   pack.string(),
                                          "--assetsDir", (root / "assets").string(),
                                          "--assetIndex", kDemoAssetIndex,
                                          "--uuid",      account_.uuid,
                                          "--accessToken", "<hidden>",
                                          "--server",    "classic.demo.invalid",
                                          "--port",      "25565"};
    EXPECT_EQ(logged_arguments(log), golden) << log;
    EXPECT_NE(log.find("[demo-game] joined classic.demo.invalid:25565 as " + account_.username), std::string::npos)
        << log;
    EXPECT_EQ(log.find(account_.token), std::string::npos) << "the token stays out of the log";
    // The game ran on the runtime the launcher fetched, not on the machine's Java.
    EXPECT_NE(launcher.output().find("[game] java binary: " + (root / "assets" / "jre-17").string() + "/"),
              std::string::npos)
        << launcher.output();
  }
  {
    SCOPED_TRACE("Second Play on the complete pack");
    const double first_at = reports(launcher, "running").at(0)["at"].get<double>();
    ASSERT_TRUE(wait_report(launcher, "running", [&](const json& v) { return v["at"].get<double>() > first_at; }))
        << launcher.output();
    end_game();
    auto second = done(2);
    ASSERT_TRUE(second) << launcher.output();
    EXPECT_TRUE((*second)["started"].get<bool>());
    // The complete pack: this Play fetched nothing at all.
    EXPECT_EQ(file_requests().size(), files_after_first_play) << "the second Play fetched files again";
    const auto runs = reports(launcher, "running");
    ASSERT_GE(runs.size(), 2u);
    std::printf("[play] second Play: %d ms from click to game start\n", runs[1]["ms"].get<int>());
  }
  {
    SCOPED_TRACE("The crashing mode");
    auto crash = wait_report(launcher, "crash", for_mode("arena"));
    ASSERT_TRUE(crash) << launcher.output();
    EXPECT_NE((*crash)["log"].get<std::string>().find("the demo arena is missing its spawn point"), std::string::npos)
        << crash->dump();
    EXPECT_NE((*crash)["info"].get<std::string>().find("1"), std::string::npos) << crash->dump();
    ASSERT_TRUE(done(3)) << launcher.output();
  }

  // Every pack file and asset object was fetched by the first Play, the runtime once more
  // for the cancelled one when its request went out before the cancel; the later Plays
  // fetched nothing (checked above).
  std::map<std::string, int> asked;
  int java = 0;
  for (const auto& r : file_requests()) {
    if (r.path.starts_with("/java/")) ++java;
    else ++asked[r.path];
  }
  EXPECT_GE(java, 1);
  EXPECT_LE(java, 2);
  EXPECT_GT(asked.size(), 500u);
  // A transfer that fails is tried again, up to three times in all. On two starved cores
  // some of the first Play's first object requests are asked twice; they are listed here
  // with the launcher's own lines on why, and more than three is a fault.
  std::string repeated;
  for (const auto& [path, n] : asked)
    if (n != 1) repeated += fmt::format("{} asked {} times\n", path, n);
  if (!repeated.empty()) {
    std::istringstream lines(launcher.output());
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("[assets]") || line.starts_with("[download]")) repeated += line + "\n";
    std::printf("[play] asked again:\n%s", repeated.c_str());
  }
  for (const auto& [path, n] : asked) EXPECT_LE(n, 3) << path;
}

// The line of a toast's text that begins with `start`: a command shown as sent.
std::string line_starting(const std::string& text, std::string_view start) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(start)) return line;
  return {};
}

TEST_F(PlayE2E, LocalErrorsStayInRussianAndTheOfferedFixGetsTheNextPlayGoing) {
  if (::geteuid() != 0) GTEST_SKIP() << "the full disk is a file system mounted for the launcher alone";
  java_gate_->open();
  // The install folder is reached through a link, as a folder on another disk is.
  const fs::path games = home_.path() / "disk" / "Games";
  const fs::path link = home_.path() / "Games";
  fs::create_directories(games);
  fs::create_directory_symlink(games, link);
  std::ofstream(home_.path() / ".vellaquint" / "prefs.json")
      << json{{"memory_mb", 512}, {"install_root", link.string()}}.dump();
  // A runtime counted ready whose tree is deeper than the check walks.
  const fs::path runtime = games / "assets" / "jre-17";
  fs::path deep = runtime / "legal";
  for (int i = 0; i < 70; ++i) deep /= "d";
  fs::create_directories(deep);
  fs::create_directories(runtime / "bin");
  std::ofstream(runtime / "bin" / "java") << "#!/bin/sh\n";
  fs::permissions(runtime / "bin" / "java", fs::perms::owner_all);
  std::ofstream(runtime / "success-extracted-mark") << "done\n";

  const json plan = {{"signIn", {{"username", account_.username}, {"password", account_.password}}},
                     {"plays", json::array({{{"mode", "classic"}}})}};
  const std::string launcher_path = (binary_dir() / "tests" / "vellaquint-launcher-driven").string();
  const auto done = [](Child& child) {
    return wait_report(child, "done", [](const json& v) { return v.value("index", -1) == 0; });
  };
  // A Play of `argv`'s launcher that does not start the game: the one toast it shows, which
  // must stay until closed.
  const auto failed_play = [&](const std::vector<std::string>& argv) -> std::string {
    Child launcher(argv, env(plan));
    EXPECT_TRUE(launcher.started());
    auto over = done(launcher);
    EXPECT_TRUE(over) << launcher.output();
    if (!over) return {};
    EXPECT_FALSE((*over)["started"].get<bool>());
    const auto shown = reports(launcher, "toast");
    EXPECT_EQ(shown.size(), 1u) << launcher.output();
    if (shown.empty()) return {};
    EXPECT_NE(shown[0]["kind"].get<std::string>().find("sticky"), std::string::npos) << shown[0].dump();
    return shown[0]["text"];
  };
  std::string fix;
  {
    SCOPED_TRACE("A runtime that cannot be checked, the install folder behind a link");
    const std::string text = failed_play({launcher_path});
    // Named by where it really is, in Russian.
    EXPECT_TRUE(text.starts_with("Среду Java «" + runtime.string() + "»")) << text;
    fix = line_starting(text, "chmod -R u+rwX ");
  }
  {
    SCOPED_TRACE("The offered command, pasted");
    ASSERT_FALSE(fix.empty());
    const auto pasted = test::paste_command(fix, 0, home_.path());
    EXPECT_EQ(pasted.status, 0) << pasted.transcript;
    EXPECT_FALSE(pasted.asked()) << pasted.transcript;
    EXPECT_FALSE(fs::exists(runtime));
  }
  {
    SCOPED_TRACE("The next Play fetches the runtime and starts");
    Child launcher({launcher_path}, env(plan));
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(wait_report(launcher, "running", for_mode("classic"))) << launcher.output();
    end_game();
    auto over = done(launcher);
    ASSERT_TRUE(over) << launcher.output();
    EXPECT_TRUE((*over)["started"].get<bool>());
  }
  {
    SCOPED_TRACE("A full disk under assets");
    // A file system of 1 MiB over the assets folder, for this launcher alone: the runtime
    // it then has to fetch again is thirty times that.
    const std::string text = failed_play({"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                                          "mount -t tmpfs -o size=1m,mode=0755 tmpfs \"$0\" && exec \"$@\"",
                                          (games / "assets").string(), launcher_path});
    EXPECT_TRUE(text.starts_with("Ошибка при работе с «" + link.string() + "/assets/")) << text;
    EXPECT_NE(text.find("на диске не хватает места"), std::string::npos) << text;
  }
}

// The install folder on the disks a player shares with Windows, mounted as the desktop
// mounts them: a whole Play (the pack, Java, the assets, the game) and a second that
// fetches nothing. Then a disk mounted for every user: refused with what to do about the
// mount (no command would change anything there), and mounted for the player alone it
// starts.
TEST_F(PlayE2E, WindowsDisksPlayAndOneMountedForEveryoneIsNamed) {
  for (const WindowsFs kind : {WindowsFs::exfat, WindowsFs::ntfs})
    if (const std::string missing = windows_disk_missing(kind); !missing.empty()) GTEST_SKIP() << missing;
  java_gate_->open();
  const std::string launcher_path = (binary_dir() / "tests" / "vellaquint-launcher-driven").string();
  const json sign_in = {{"username", account_.username}, {"password", account_.password}};
  const auto install_at = [&](const fs::path& root) {
    std::ofstream(home_.path() / ".vellaquint" / "prefs.json")
        << json{{"memory_mb", 512}, {"install_root", root.string()}}.dump();
  };
  // Requests for a file a Play fetches: the pack's, the runtime, asset objects.
  const auto fetched = [&] {
    std::vector<RecordedRequest> all = api_.requests();
    for (FakeApi* m : {&fast_mirror_, &slow_mirror_})
      for (auto& r : m->requests()) all.push_back(std::move(r));
    return std::ranges::count_if(all, [](const RecordedRequest& r) {
      return r.path.starts_with("/objects/") || r.path.starts_with("/java/") || r.path.starts_with("/download/");
    });
  };
  const auto done = [](Child& child, int index) {
    return wait_report(child, "done", [index](const json& v) { return v.value("index", -1) == index; });
  };

  struct Disk {
    WindowsFs kind;
    std::string options;
  };
  for (const Disk& d : {Disk{WindowsFs::exfat, "uid=0,gid=0,umask=022"},
                        Disk{WindowsFs::ntfs, "uid=0,gid=0,umask=022,windows_names"}}) {
    SCOPED_TRACE(windows_fs_name(d.kind));
    WindowsDisk disk(d.kind, home_.path() / fmt::format("disk-{}", windows_fs_name(d.kind)), d.options);
    ASSERT_TRUE(disk.ok()) << disk.error();
    const fs::path root = disk.point() / "Games";
    install_at(root);
    Child launcher({launcher_path},
                   env({{"signIn", sign_in}, {"plays", json::array({{{"mode", "classic"}}, {{"mode", "classic"}}})}}));
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(wait_report(launcher, "running", for_mode("classic"))) << launcher.output();
    end_game();
    auto first = done(launcher, 0);
    ASSERT_TRUE(first) << launcher.output();
    EXPECT_TRUE((*first)["started"].get<bool>()) << launcher.output();
    EXPECT_FALSE((*first)["crashed"].get<bool>()) << launcher.output();
    const auto after_first = fetched();
    const double first_at = reports(launcher, "running").at(0)["at"].get<double>();
    ASSERT_TRUE(wait_report(launcher, "running", [&](const json& v) { return v["at"].get<double>() > first_at; }))
        << launcher.output();
    end_game();
    auto second = done(launcher, 1);
    ASSERT_TRUE(second) << launcher.output();
    EXPECT_TRUE((*second)["started"].get<bool>()) << launcher.output();
    EXPECT_GT(after_first, 0);
    EXPECT_EQ(fetched(), after_first) << "the second Play fetched files again";
    EXPECT_TRUE(reports(launcher, "toast").empty()) << launcher.output();
    // The game ran on the runtime unpacked there.
    EXPECT_NE(launcher.output().find("[game] java binary: " + (root / "assets" / "jre-17").string() + "/"),
              std::string::npos)
        << launcher.output();
  }

  {
    SCOPED_TRACE("An NTFS disk mounted for every user");
    WindowsDisk disk(WindowsFs::ntfs, home_.path() / "disk-shared", "uid=0,gid=0,umask=000,windows_names");
    ASSERT_TRUE(disk.ok()) << disk.error();
    install_at(disk.point() / "Games");
    const json plan = {{"signIn", sign_in}, {"plays", json::array({{{"mode", "classic"}}})}};
    {
      Child launcher({launcher_path}, env(plan));
      ASSERT_TRUE(launcher.started());
      auto over = done(launcher, 0);
      ASSERT_TRUE(over) << launcher.output();
      EXPECT_FALSE((*over)["started"].get<bool>());
      const auto shown = reports(launcher, "toast");
      ASSERT_EQ(shown.size(), 1u) << launcher.output();
      const std::string text = shown[0]["text"];
      EXPECT_NE(shown[0]["kind"].get<std::string>().find("sticky"), std::string::npos) << shown[0].dump();
      EXPECT_NE(text.find("Диск, подключённый в «" + disk.point().string() + "»"), std::string::npos) << text;
      EXPECT_NE(text.find("uid=0,gid=0,umask=022"), std::string::npos) << text;
      for (const char* useless : {"chmod", "setfacl", "sudo"}) EXPECT_EQ(text.find(useless), std::string::npos) << text;
    }
    ASSERT_TRUE(disk.remount("uid=0,gid=0,umask=022,windows_names")) << disk.error();
    Child launcher({launcher_path}, env(plan));
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(wait_report(launcher, "running", for_mode("classic"))) << launcher.output();
    end_game();
    auto over = done(launcher, 0);
    ASSERT_TRUE(over) << launcher.output();
    EXPECT_TRUE((*over)["started"].get<bool>()) << launcher.output();
  }
}

}  // namespace
}  // namespace vella::test::gui
