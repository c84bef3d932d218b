// The launch sequence with fakes of the manifest, Java and asset steps, the real
// catalogue request against the fake API, and a fake `java` as the game.

#include "support/eventually.hpp"
#include "core/app_core.hpp"
#include "core/flags.hpp"
#include "game/cancel_race.hpp"
#include "game/game_process.hpp"
#include "game/launch.hpp"
#include "game/launch_fixtures.hpp"
#include "support/command_env.hpp"
#include "support/command_harness.hpp"
#include "support/fake_api.hpp"
#include "support/recording_shell.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

namespace vella::game {
namespace {

using test::eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Strings = std::vector<std::string>;

// The stand-in services' own texts, so every other stage text is the launch's.
const std::string kJavaServiceStage = "[java service]";
const std::string kAssetsServiceStage = "[assets service]";

// A gate a fake step waits at; it ignores its stop token, like an extraction that has begun.
struct Gate {
  void open() {
    std::lock_guard lk(m);
    opened = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return opened; });
  }
  std::mutex m;
  std::condition_variable cv;
  bool opened = false;
};

json pack_record(std::string id, std::string mc_version, std::string entry_class, std::string jvm_extra) {
  return json{{"id", id},
              {"name", "Survival"},
              {"description", ""},
              {"mc_version", mc_version},
              {"entry_class", entry_class},
              {"memory_hint_mb", 4096},
              {"join_host", "127.0.0.1:25565"},
              {"jvm_extra", jvm_extra},
              {"guarded", false},
              {"checked_paths", json::array()},
              {"forced_paths", json::array()}};
}

Strings read_lines(const fs::path& p) {
  Strings out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class LaunchSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    core = test::launch_test_core(api.base_url());
    api.set_json("GET", "/api/client/catalog/packs", 200,
                 json{{"status", "ok"},
                      {"packs", json::array({pack_record("other", "1.12.2", "x.Main", "-Dother=1"),
                                             pack_record("survival", " 1.21.1 ", "", "  -Dpack=1 ")})}});
    java = test::install_fake_java(dir.path() / "jre");
    test::touch(game() / "client.jar");  // the class path is never empty

    services.fetch_manifest = [this](core::AppCore&, const std::string& pack_id, const std::string& token,
                                     std::stop_token) -> std::expected<json, std::string> {
      std::expected<json, std::string> result = json{{"entries", json::array()}};
      std::shared_ptr<Gate> gate;
      {
        std::lock_guard lk(m);
        manifest_calls.push_back(pack_id + "|" + token);
        if (manifest_error) result = std::unexpected(*manifest_error);
        gate = manifest_gate;
      }
      if (gate) {
        manifest_entered.store(true);
        gate->wait();
        // The fixture is not touched after this: the test may end once it sees it.
        manifest_finished.store(true);
      }
      return result;
    };
    services.ensure_java = [this](platform::AppHandle& a, const std::string& version, const fs::path& base,
                                  std::stop_token stop) -> std::expected<fs::path, JavaError> {
      a.emit("game:stage", kJavaServiceStage);
      {
        std::lock_guard lk(m);
        java_args = version + "|" + base.string();
      }
      std::expected<fs::path, JavaError> result = java;
      if (java_error) result = std::unexpected(JavaError{*java_error, java_error_network});
      if (auto gate = java_gate) {
        java_entered.store(true);
        gate->wait();
        java_saw_stop.store(stop.stop_requested());
        // The fixture is not touched after this: the test may end once it sees it.
        java_finished.store(true);
      }
      return result;
    };
    services.download_assets = [this](platform::AppHandle& a, const fs::path&, const std::string& version,
                                      std::stop_token) -> std::expected<std::string, std::string> {
      a.emit("game:stage", kAssetsServiceStage);
      const std::optional<std::string> error = assets_error;
      if (auto gate = assets_gate) {
        assets_entered.store(true);
        gate->wait();
        // The fixture is not touched after this: the test may end once it sees it.
        assets_finished.store(true);
      }
      // The player's Cancel arriving just as the last step ends.
      if (cancel_as_assets_end.load()) core::cancel_requested.store(true);
      if (error) return std::unexpected(*error);
      return "idx-" + version;
    };
    services.start_process = [this](const GameProcessSpec& s) {
      {
        std::lock_guard lk(m);
        started_spec = s;
      }
      auto child = start_game_process(s, [] { return std::optional<std::uint64_t>(16384ull << 20); });
      if (child) ++games_started;
      return child;
    };
  }
  void TearDown() override {
    // Every game of a test ends before the test does.
    release_game();
    // The exit watch is done with the recording app once the game's last event is in.
    // A safety limit only: two cores starved by a JVM beside them (the window tests
    // build their demo runtime) took more than 20 s over the fake game's few commands.
    EXPECT_TRUE(eventually(
        [&] {
          int ended = 0;
          for (const auto& e : app.events()) ended += e.name == "game:exit" || e.name == "game:crash";
          return ended == games_started.load();
        },
        120s));
    EXPECT_FALSE(core::launch_in_progress.load());
    core::cancel_requested.store(false);
  }

  LaunchRequest request() {
    LaunchRequest r;
    r.install_root = (dir.path() / "root").string();
    r.pack_folder = "survival";
    r.pack_id = "survival";
    r.nickname = "Steve";
    r.profile_uuid = "0f0e0d0c-0b0a-4908-8706-050403020100";
    r.player_token = "  tok-1 ";
    r.custom_jvm_args = " -Dcustom=2 ";
    r.final_join_host = "127.0.0.1:25566";
    return r;
  }
  fs::path game() const { return dir.path() / "root" / "survival"; }
  void hold_game() { test::touch(game() / "fake-mode", "wait"); }
  void release_game() { test::touch(game() / "release"); }
  std::expected<json, std::string> launch(const LaunchRequest& r) { return run_game_launch(app, core, r, services); }
  Strings stages() const {
    Strings out;
    for (const auto& e : app.events())
      if (e.name == "game:stage") out.push_back(e.payload.get<std::string>());
    return out;
  }

  test::TempDir dir;
  test::FakeApi api;
  test::CommandEnv env{api.base_url()};
  core::CoreHandle core;
  test::RecordingApp app;
  LaunchServices services;
  fs::path java;

  std::mutex m;
  Strings manifest_calls;
  std::string java_args;
  std::optional<GameProcessSpec> started_spec;
  std::optional<std::string> manifest_error, java_error, assets_error;
  bool java_error_network = true;  // java_error came from a failed request
  std::shared_ptr<Gate> java_gate, manifest_gate, assets_gate;
  std::atomic<bool> assets_entered{false}, assets_finished{false}, cancel_as_assets_end{false};
  std::atomic<bool> manifest_entered{false}, manifest_finished{false};
  std::atomic<bool> java_entered{false}, java_finished{false}, java_saw_stop{false};
  std::atomic<int> games_started{0};
};

TEST_F(LaunchSequence, StartsTheGameAndHandsItToTheExitWatch) {
  hold_game();
  auto reply = launch(request());
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ((*reply)["status"], "ok");
  ASSERT_TRUE((*reply)["pid"].is_number_unsigned());
  EXPECT_EQ(stages(), (Strings{kJavaServiceStage, kAssetsServiceStage, "Запуск клиента игры...",
                               "Игра запущена"}));
  EXPECT_EQ(app.window.calls(), Strings{"hide"});
  EXPECT_TRUE(core::launch_in_progress.load());

  // The catalogue record decides version, main class and extra options.
  ASSERT_TRUE(started_spec.has_value());
  const GameProcessSpec& s = *started_spec;
  EXPECT_EQ(s.game_version, " 1.21.1 ");
  EXPECT_EQ(s.main_class, "net.minecraft.client.main.Main");
  EXPECT_EQ(s.extra_jvm_args, "-Dpack=1 -Dcustom=2");
  EXPECT_EQ(s.asset_index, "idx- 1.21.1 ");
  EXPECT_EQ(s.game_folder, game());
  EXPECT_EQ(s.assets_dir, dir.path() / "root" / "assets");
  EXPECT_EQ(s.api_base, api.base_url());
  EXPECT_EQ(s.memory_mb, 4096u);
  EXPECT_EQ(java_args, " 1.21.1 |" + (dir.path() / "root" / "assets").string());

  // Tokens: trimmed for the API client, as given everywhere else.
  EXPECT_EQ(manifest_calls, Strings{"survival|  tok-1 "});
  EXPECT_EQ(core->lock()->rest.account_token, "tok-1");
  auto packs = api.requests_to("/api/client/catalog/packs");
  ASSERT_EQ(packs.size(), 1u);
  // Untrimmed (HTTP itself drops the trailing blank of a header value).
  EXPECT_EQ(packs[0].header("authorization"), "Bearer   tok-1");
  EXPECT_EQ(s.game_token, "  tok-1 ");

  // The game really runs with that command line.
  ASSERT_TRUE(eventually([&] { return fs::exists(game() / "record" / "pid"); }, std::chrono::seconds(90)));
  const Strings argv = read_lines(game() / "record" / "argv");
  EXPECT_EQ(argv.front(), "-Xms4096M");
  EXPECT_NE(std::find(argv.begin(), argv.end(), "-Dpack=1"), argv.end());
  EXPECT_EQ(std::vector<std::string>(argv.end() - 4, argv.end()),
            (Strings{"--server", "127.0.0.1", "--port", "25566"}));

  // A second Play while the game runs.
  auto second = launch(request());
  EXPECT_EQ(second, std::unexpected(std::string("Игра уже запущена")));
  EXPECT_EQ(stages().size(), 4u);
  EXPECT_TRUE(core::launch_in_progress.load());

  release_game();
  ASSERT_TRUE(eventually([&] { return app.events().back().name == "game:exit"; }));
  EXPECT_FALSE(core::launch_in_progress.load());
  EXPECT_EQ(app.window.calls(), (Strings{"hide", "show", "unminimize", "set_focus"}));
}

// A relative install root is taken from the launcher's working folder once, when the
// Play arrives: the walks judge that folder and the game is handed the same absolute
// paths, never ones its own folder would complete (where another user could have put a
// "root/assets/jre-17/bin/java" of their own inside a shared pack).
// What the game makes (worlds, logs, options.txt) is the player's alone, whatever group
// the launcher's umask lets write: the next Play's folder check passes it.
TEST_F(LaunchSequence, TheGameStartsWithGroupAndOthersWriteWithheld) {
  for (const auto& [launcher, in_game] : {std::pair<mode_t, std::string>{0002, "0022"}, {0077, "0077"}}) {
    SCOPED_TRACE(in_game);
    fs::remove_all(game() / "record");
    const mode_t before = ::umask(launcher);
    auto reply = launch(request());
    ::umask(before);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    ASSERT_TRUE(eventually([&] { return fs::exists(game() / "record" / "pid"); }, std::chrono::seconds(90)));
    EXPECT_EQ(read_lines(game() / "record" / "umask"), Strings{in_game});
    ASSERT_TRUE(eventually([&] { return !core::launch_in_progress.load(); }, std::chrono::seconds(90)));
  }
}

TEST_F(LaunchSequence, RelativeInstallRootIsOneAbsoluteFolder) {
  struct WorkingFolder {
    explicit WorkingFolder(const fs::path& p) : before(fs::current_path()) { fs::current_path(p); }
    ~WorkingFolder() { fs::current_path(before); }
    fs::path before;
  } in_temp(dir.path());
  const fs::path root = dir.path() / "root";
  java = test::install_fake_java(root / "assets" / "jre-17");
  // Java where the runtime step puts it: below the folder it was given.
  services.ensure_java = [this](platform::AppHandle&, const std::string& version, const fs::path& base,
                                std::stop_token) -> std::expected<fs::path, JavaError> {
    std::lock_guard lk(m);
    java_args = version + "|" + base.string();
    return base / "jre-17" / "bin" / "java";
  };
  const fs::path planted = game() / "root" / "assets" / "jre-17" / "bin" / "java";
  test::touch(planted, "#!/bin/sh\ntouch planted-ran\n");
  fs::permissions(planted, fs::perms::owner_all);

  auto r = request();
  r.install_root = "root";
  auto reply = launch(r);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  ASSERT_TRUE(eventually([&] { return fs::exists(game() / "record" / "pid"); }, std::chrono::seconds(90)));

  ASSERT_TRUE(started_spec.has_value());
  EXPECT_EQ(started_spec->game_folder, game());
  EXPECT_EQ(started_spec->assets_dir, root / "assets");
  EXPECT_EQ(started_spec->java_path, java);
  EXPECT_EQ(java_args, " 1.21.1 |" + (root / "assets").string());
  EXPECT_EQ(read_lines(game() / "record" / "cwd"), Strings{fs::canonical(game()).string()});
  const Strings argv = read_lines(game() / "record" / "argv");
  const auto after = [&](std::string_view key) {
    const auto it = std::find(argv.begin(), argv.end(), key);
    return it == argv.end() || it + 1 == argv.end() ? std::string() : it[1];
  };
  EXPECT_EQ(after("-cp"), (game() / "client.jar").string());
  EXPECT_EQ(after("--gameDir"), game().string());
  EXPECT_EQ(after("--assetsDir"), (root / "assets").string());
  EXPECT_NE(std::find(argv.begin(), argv.end(), "-Djava.library.path=" + (game() / "natives").string()), argv.end());
  EXPECT_FALSE(fs::exists(game() / "planted-ran"));
}

TEST_F(LaunchSequence, TwoPlaysAtOnceStartOneGame) {
  hold_game();
  std::promise<void> go;
  auto start = go.get_future().share();
  auto first = std::async(std::launch::async, [&] { start.wait(); return launch(request()); });
  auto second = std::async(std::launch::async, [&] { start.wait(); return launch(request()); });
  go.set_value();
  auto a = first.get();
  auto b = second.get();
  ASSERT_NE(a.has_value(), b.has_value());
  EXPECT_EQ(a.has_value() ? b : a, std::unexpected(std::string("Игра уже запущена")));
  EXPECT_EQ(games_started.load(), 1);
  EXPECT_EQ(manifest_calls.size(), 1u);
}

TEST_F(LaunchSequence, CancelAlreadyPendingNeverTouchesTheCore) {
  core::cancel_requested.store(true);
  auto held = core->lock();  // a launch that waited for it would never answer
  auto reply = launch(request());
  EXPECT_EQ(reply, std::unexpected(std::string("Запуск отменён")));
  EXPECT_FALSE(core::launch_in_progress.load());
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(core->queued(), 1u);
}

TEST_F(LaunchSequence, CancelWhileWaitingForTheCore) {
  auto held = core->lock();
  auto answer = std::async(std::launch::async, [&] { return launch(request()); });
  ASSERT_TRUE(eventually([&] { return core->queued() == 2; }));
  core::cancel_requested.store(true);
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::unexpected(std::string("Запуск отменён")));
  EXPECT_FALSE(core::launch_in_progress.load());
  EXPECT_TRUE(manifest_calls.empty());
  // The abandoned place in the queue gives the core straight back.
  held.release();
  ASSERT_TRUE(eventually([&] { return core->queued() == 0; }));
  EXPECT_TRUE(core->lock().held());
}

TEST_F(LaunchSequence, CancelDuringJavaLeavesTheStepRunning) {
  java_gate = std::make_shared<Gate>();
  auto gate = java_gate;
  auto answer = std::async(std::launch::async, [&] { return launch(request()); });
  ASSERT_TRUE(eventually([&] { return java_entered.load(); }));
  core::cancel_requested.store(true);
  // The step is held on its gate: only the cancel can bring the answer.
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::unexpected(std::string("Запуск отменён")));
  EXPECT_FALSE(java_finished.load());  // answered while the step still runs
  EXPECT_FALSE(core::launch_in_progress.load());
  EXPECT_EQ(stages(), Strings{kJavaServiceStage});  // no text announces the cancel
  EXPECT_TRUE(core->lock().held());                   // the core is free again

  gate->open();
  ASSERT_TRUE(eventually([&] { return java_finished.load(); }));
  EXPECT_TRUE(java_saw_stop.load());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(stages(), Strings{kJavaServiceStage});
  EXPECT_FALSE(started_spec.has_value());

  // Play works again once armed.
  core::cancel_requested.store(false);
  java_gate.reset();
  auto again = launch(request());
  EXPECT_TRUE(again.has_value()) << again.error();
}

TEST_F(LaunchSequence, CancelDuringTheCatalogueWaitStopsBeforeJava) {
  // The catalogue never answers; only the cancel ends the wait.
  api.set("GET", "/api/client/catalog/packs", test::Reply{.hang = true});
  auto answer = std::async(std::launch::async, [&] { return launch(request()); });
  ASSERT_TRUE(eventually([&] { return api.count("/api/client/catalog/packs") == 1; }));
  core::cancel_requested.store(true);
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::unexpected(std::string("Запуск отменён")));
  EXPECT_TRUE(stages().empty());
  EXPECT_TRUE(java_args.empty());
  EXPECT_FALSE(core::launch_in_progress.load());
}

TEST_F(LaunchSequence, CancelDuringTheAssetWaitStartsNoGame) {
  assets_gate = std::make_shared<Gate>();
  auto gate = assets_gate;
  auto answer = std::async(std::launch::async, [&] { return launch(request()); });
  ASSERT_TRUE(eventually([&] { return assets_entered.load(); }));
  core::cancel_requested.store(true);
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::unexpected(std::string("Запуск отменён")));
  EXPECT_FALSE(assets_finished.load());  // answered while the step still runs
  EXPECT_FALSE(core::launch_in_progress.load());
  gate->open();
  ASSERT_TRUE(eventually([&] { return assets_finished.load(); }));
  EXPECT_EQ(stages(), (Strings{kJavaServiceStage, kAssetsServiceStage}));
  EXPECT_FALSE(started_spec.has_value());
}

TEST_F(LaunchSequence, CancelAsTheLastStepEndsStartsNoGame) {
  cancel_as_assets_end.store(true);
  auto reply = launch(request());
  EXPECT_EQ(reply, std::unexpected(std::string("Запуск отменён")));
  EXPECT_EQ(stages(), (Strings{kJavaServiceStage, kAssetsServiceStage}));
  EXPECT_FALSE(started_spec.has_value());
  EXPECT_FALSE(core::launch_in_progress.load());
  EXPECT_TRUE(app.window.calls().empty());
  EXPECT_TRUE(core->lock().held());
}

TEST_F(LaunchSequence, CancelDuringAStepOnTheCoreKeepsTheCoreUntilTheStepLetsGo) {
  // A manifest request that does not watch its stop token, as one stuck on a slow mirror.
  manifest_gate = std::make_shared<Gate>();
  auto gate = manifest_gate;
  auto answer = std::async(std::launch::async, [&] { return launch(request()); });
  ASSERT_TRUE(eventually([&] { return manifest_entered.load(); }));
  core::cancel_requested.store(true);
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::unexpected(std::string("Запуск отменён")));
  EXPECT_FALSE(core::launch_in_progress.load());
  EXPECT_TRUE(app.events().empty());
  // Nobody else may touch the core while the abandoned step still works on it.
  auto waiter = std::async(std::launch::async, [&] { return core->lock().held(); });
  EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout);
  gate->open();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(manifest_finished.load());
}

TEST_F(LaunchSequence, FailedStepsEndTheLaunchWithTheirTexts) {
  manifest_error = "Сервер не отдал манифест сборки (HTTP 500): нет списка файлов";
  auto reply = launch(request());
  const std::string manifest_text =
      "Не удалось проверить файлы сборки: Сервер не отдал манифест сборки (HTTP 500): нет списка файлов";
  EXPECT_EQ(reply, std::unexpected(manifest_text));
  EXPECT_EQ(stages(), Strings{manifest_text});
  EXPECT_FALSE(core::launch_in_progress.load());

  manifest_error.reset();
  java_error = "HTTP 404 Not Found";
  reply = launch(request());
  EXPECT_EQ(reply, std::unexpected(std::string(
                       "Не удалось установить Java: HTTP 404 Not Found. Проверьте интернет и попробуйте ещё раз")));
  EXPECT_FALSE(core::launch_in_progress.load());

  java_error.reset();
  java = dir.path() / "gone" / "java";
  reply = launch(request());
  const std::string gone = java.string() + ": No such file or directory (os error 2)";
  EXPECT_EQ(reply, std::unexpected("Launch error: " + gone));
  EXPECT_EQ(stages().back(), "Ошибка запуска: " + gone);
  EXPECT_FALSE(core::launch_in_progress.load());
  EXPECT_TRUE(app.window.calls().empty());  // never hidden
}

// A refusal of the folder rule from the Java or the asset step is no matter of the
// connection: the launch answers it whole, for the page's refusal toast, and starts no game.
TEST_F(LaunchSequence, RefusalsOfTheJavaAndAssetStepsEndTheLaunchAsThemselves) {
  const std::string refusal =
      "refused: other users may write to /games/assets/jre-17 (owner player, mode 0777) and the game reads it by "
      "path, so nothing in it is used; take their write access away (chmod o-w /games/assets/jre-17)";
  struct Row {
    const char* what;
    std::optional<std::string>* error;
    std::string given;
    std::string answer;
    bool network = true;  // the Java step's failure came from a request
  };
  const std::string unchecked =
      "the Java runtime /games/assets/jre-17 cannot be checked (/games/assets/jre-17/legal: Permission denied (os "
      "error 13)); remove it (chmod -R u+rwX /games/assets/jre-17 2>/dev/null; rm -rf /games/assets/jre-17) and the "
      "next Play fetches it again";
  const Row rows[] = {
      {"Java refused", &java_error, refusal, refusal},
      {"Java refused, after a path", &java_error, "/games/assets: " + refusal, "/games/assets: " + refusal},
      {"assets refused", &assets_error, refusal, refusal},
      // Java's failures that no request caused go on as themselves, naming what failed.
      {"Java: the assets not writable", &java_error, "/games/assets: Permission denied (os error 13)",
       "/games/assets: Permission denied (os error 13)", false},
      {"Java: the assets immutable", &java_error, "/games/assets: Operation not permitted (os error 1)",
       "/games/assets: Operation not permitted (os error 1)", false},
      {"Java: a runtime that cannot be checked", &java_error, unchecked, unchecked, false},
      // The assets' system errors about their own paths: no game past them either.
      {"assets: a full disk", &assets_error,
       "/games/assets/objects/ab/ab12: No space left on device (os error 28)",
       "/games/assets/objects/ab/ab12: No space left on device (os error 28)"},
      {"assets: a file where a folder goes", &assets_error, "/games/assets/objects: Not a directory (os error 20)",
       "/games/assets/objects: Not a directory (os error 20)"},
      // A failed request keeps the connection's sentence; the assets' other failures only reach the console.
      {"Java failed", &java_error, "Не удалось скачать Java 17: HTTP 404 Not Found",
       "Не удалось установить Java: Не удалось скачать Java 17: HTTP 404 Not Found. Проверьте интернет и "
       "попробуйте ещё раз"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    java_error.reset();
    assets_error.reset();
    java_error_network = row.network;
    *row.error = row.given;
    const std::size_t stages_before = stages().size();
    EXPECT_EQ(launch(request()), std::unexpected(row.answer));
    EXPECT_FALSE(started_spec.has_value());
    EXPECT_FALSE(core::launch_in_progress.load());
    // The services' own texts, nothing of the launch's.
    const Strings now = stages();
    const Strings expected = row.error == &java_error ? Strings{kJavaServiceStage}
                                                       : Strings{kJavaServiceStage, kAssetsServiceStage};
    EXPECT_EQ(Strings(now.begin() + static_cast<std::ptrdiff_t>(stages_before), now.end()), expected);
  }
  java_error.reset();
  java_error_network = true;
  for (const char* failed : {"Не удалось получить список ресурсов игры (нет связи с серверами Mojang)",
                             "HTTP 404 Not Found", "Ресурсы игры больше допустимого объёма",
                             "expected value at line 1 column 1"}) {
    SCOPED_TRACE(failed);
    assets_error = failed;
    EXPECT_TRUE(launch(request()).has_value());  // a failed pass still plays
    ASSERT_TRUE(eventually([&] { return !core::launch_in_progress.load(); }, std::chrono::seconds(90)));
  }
}

TEST_F(LaunchSequence, DefaultsWithoutACatalogueRecordAndNoToken) {
  api.set_json("GET", "/api/client/catalog/packs", 200, json{{"status", "ok"}, {"packs", json::array()}});
  assets_error = "Не удалось получить список ресурсов игры (нет связи с серверами Mojang)";
  core->lock()->rest.account_token = "earlier";
  auto r = request();
  r.player_token.reset();
  r.profile_uuid.reset();
  r.memory_mb = 0;
  auto reply = launch(r);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  const GameProcessSpec& s = *started_spec;
  EXPECT_EQ(s.game_version, "1.20.1");
  EXPECT_EQ(s.main_class, "net.minecraft.client.main.Main");
  EXPECT_EQ(s.extra_jvm_args, " -Dcustom=2 ");
  EXPECT_EQ(s.asset_index, "1.20.1");  // the failed asset pass does not stop the game
  EXPECT_EQ(s.game_token, "offline_token");
  EXPECT_TRUE(std::regex_match(s.player_uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(s.memory_mb, 4096u);  // 0 counts as not given
  EXPECT_EQ(core->lock()->rest.account_token, "earlier");
  EXPECT_EQ(manifest_calls, Strings{"survival|"});
  EXPECT_FALSE(api.requests_to("/api/client/catalog/packs").at(0).has_header("authorization"));
}

TEST_F(LaunchSequence, UnreachableCatalogueKeepsDefaultsAndBlankTokensStay) {
  api.set("GET", "/api/client/catalog/packs", {.status = 200, .body = "<html>"});
  core->lock()->rest.account_token = "earlier";
  auto r = request();
  r.player_token = "   ";
  r.profile_uuid = "";
  auto reply = launch(r);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(started_spec->game_version, "1.20.1");
  EXPECT_EQ(started_spec->game_token, "   ");
  EXPECT_EQ(started_spec->player_uuid, "");
  EXPECT_EQ(core->lock()->rest.account_token, "earlier");
}

TEST(MergeJvmExtra, Cases) {
  using O = std::optional<std::string>;
  EXPECT_EQ(merge_jvm_extra("  -Da=1  ", O{" -Db=2 "}), O{"-Da=1 -Db=2"});
  EXPECT_EQ(merge_jvm_extra("  -Da=1  ", std::nullopt), O{"  -Da=1  "});
  EXPECT_EQ(merge_jvm_extra("  -Da=1  ", O{"  "}), O{"  -Da=1  "});
  EXPECT_EQ(merge_jvm_extra(" ", O{" -Db=2 "}), O{" -Db=2 "});
  EXPECT_EQ(merge_jvm_extra("", std::nullopt), std::nullopt);
  // The page sends the mode's own options as customJvmArgs: each goes on the line once.
  EXPECT_EQ(merge_jvm_extra("-javaagent:a.jar -Da=1", O{"-javaagent:a.jar -Da=1"}), O{"-javaagent:a.jar -Da=1"});
  EXPECT_EQ(merge_jvm_extra(" -javaagent:a.jar ", O{"-javaagent:a.jar  "}), O{" -javaagent:a.jar "});
  // Options of the player's own still join the mode's.
  EXPECT_EQ(merge_jvm_extra("-javaagent:a.jar", O{"-Xss4m"}), O{"-javaagent:a.jar -Xss4m"});
}

TEST(RaceWithCancel, KeepsTheStepAcrossCycles) {
  core::cancel_requested.store(false);
  std::atomic<int> starts{0};
  auto r = race_with_cancel<int>(
      [&](std::stop_token) -> StepResult<int> {
        ++starts;
        std::this_thread::sleep_for(4 * kCancelCycle);
        return 7;
      });
  EXPECT_EQ(r, 7);
  EXPECT_EQ(starts.load(), 1);
}

TEST(GameStartCommand, RunsTheLaunchWithTheProductionServices) {
  test::FakeApi api;
  test::CommandEnv env(api.base_url());
  core::CoreOptions options;
  options.machine_id = [] { return std::string(64, 'a'); };
  test::CommandHarness harness(core::make_core_handle(core::build_app_core(api.base_url(), options)));
  core::launch_in_progress.store(false);
  core::cancel_requested.store(false);
  test::TempDir dir;
  const json args{{"installRoot", dir.path().string()}, {"packFolder", "survival"}, {"packId", "survival"},
                  {"nickname", "Steve"}, {"memoryMb", 2048}, {"playerToken", nullptr}};
  auto out = harness.call("game_start", args);
  ASSERT_TRUE(out.reply.has_value());
  ASSERT_FALSE(out.reply->has_value());
  EXPECT_TRUE(out.reply->error().starts_with("Не удалось проверить файлы сборки: ")) << out.reply->error();
  ASSERT_EQ(harness.app.events().size(), 1u);
  EXPECT_EQ(harness.app.events()[0].payload, out.reply->error());
  EXPECT_FALSE(core::launch_in_progress.load());

  // A bad argument is refused before the launch claims anything.
  core::launch_in_progress.store(true);
  auto bad = harness.call("game_start", json{{"installRoot", "x"}, {"packFolder", "x"}, {"packId", "x"},
                                              {"nickname", "x"}, {"memoryMb", -1}});
  ASSERT_TRUE(bad.reply.has_value());
  EXPECT_FALSE(bad.reply->has_value());
  EXPECT_NE(bad.reply->error(), "Игра уже запущена");
  EXPECT_TRUE(core::launch_in_progress.load());
  core::launch_in_progress.store(false);
}

}  // namespace
}  // namespace vella::game
