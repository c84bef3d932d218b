// prefs_load and prefs_store through the dispatcher, with the account service's
// rights answered by a fake on loopback.

#include "core/app_core.hpp"
#include "core/prefs.hpp"
#include "support/command_env.hpp"
#include "support/command_harness.hpp"
#include "support/fake_api.hpp"
#include "support/hostile_folder.hpp"
#include "support/temp_dir.hpp"
#include "upkeep/presence_right.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vella {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kRights = "/api/client/account/rights";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class PrefsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::CoreOptions options;
    options.machine_id = [] { return std::string(64, 'd'); };
    harness = std::make_unique<test::CommandHarness>(
        core::make_core_handle(core::build_app_core(api.base_url(), options)));
    harness->ctx.presence_right = &rights;
  }

  json load() { return **harness->call("prefs_load").reply; }
  ipc::CommandResult store(const json& args) { return *harness->call("prefs_store", args).reply; }
  fs::path prefs_path() const { return env.data_dir() / "prefs.json"; }

  test::FakeApi api;
  test::CommandEnv env{api.base_url()};
  upkeep::PresenceRightCache rights;
  std::unique_ptr<test::CommandHarness> harness;
};

TEST_F(PrefsCommandsTest, LoadAnswersDefaultsAndCreatesTheFile) {
  const json p = load();
  EXPECT_EQ(p, core::prefs_to_json(core::default_prefs()));
  EXPECT_EQ(p.at("install_root"), env.data_dir().string());
  EXPECT_EQ(read(prefs_path()), core::serialize_prefs(core::default_prefs()));
}

TEST_F(PrefsCommandsTest, StoreWithoutArgumentsRewritesInTheCurrentFormat) {
  fs::create_directories(env.data_dir());
  std::ofstream(prefs_path()) << R"({"ram": 2048, "extra": 1})";
  EXPECT_EQ(*store(json::object()), json(nullptr));
  core::Prefs expected = core::default_prefs();
  expected.memory_mb = 2048;
  EXPECT_EQ(read(prefs_path()), core::serialize_prefs(expected));
}

TEST_F(PrefsCommandsTest, StoreTakesValuesAsSent) {
  ASSERT_TRUE(store(json{{"memoryMb", 0},
                         {"installRoot", ""},
                         {"mirrorZone", " ru "},
                         {"mirrorPin", "pin"},
                         {"downloadMirror", " https://m1.example/download/ "}}));
  const json p = load();
  EXPECT_EQ(p.at("memory_mb"), 0);
  EXPECT_EQ(p.at("install_root"), "");
  EXPECT_EQ(p.at("mirror_zone"), " ru ");
  EXPECT_EQ(p.at("mirror_pin"), "pin");
  EXPECT_EQ(p.at("download_mirror"), "https://m1.example");
  EXPECT_EQ(api.count(kRights), 0u);  // no discordRpc, no rights request

  ASSERT_TRUE(store(json{{"downloadMirror", "https://m2.example/"}, {"memoryMb", nullptr}}));
  EXPECT_EQ(load().at("download_mirror"), "https://m2.example");
  EXPECT_EQ(load().at("memory_mb"), 0);
  ASSERT_TRUE(store(json{{"downloadMirror", ""}}));
  EXPECT_EQ(load().at("download_mirror"), "");
}

// The install root is stored as the one folder it names, so a later Play judges and hands
// the game that folder.
TEST_F(PrefsCommandsTest, InstallRootIsStoredAsOneAbsolutePath) {
  ASSERT_TRUE(store(json{{"installRoot", "/srv//games/./vq/"}}));
  EXPECT_EQ(load().at("install_root"), "/srv/games/vq");
  ASSERT_TRUE(store(json{{"installRoot", "/srv/games/../vq"}}));
  EXPECT_EQ(load().at("install_root"), "/srv/vq");
  auto r = store(json{{"installRoot", std::string("/srv/a\0b", 8)}, {"mirrorPin", "changed"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the folder name holds a NUL character");
  EXPECT_EQ(load().at("install_root"), "/srv/vq");
  EXPECT_EQ(load().at("mirror_pin"), "");
}

// A relative install folder would be completed from the launcher's working folder, which
// the player never sees: the settings and every command of Play that takes the folder
// refuse it, asking for the full path, and nothing is stored or made.
TEST_F(PrefsCommandsTest, RelativeInstallFolderIsRefusedEverywhere) {
  ASSERT_TRUE(store(json{{"installRoot", "/srv/vq"}}));
  struct WorkingFolder {
    explicit WorkingFolder(const fs::path& p) : before(fs::current_path()) { fs::current_path(p); }
    ~WorkingFolder() { fs::current_path(before); }
    fs::path before;
  };
  test::TempDir cwd;
  WorkingFolder in(cwd.path());

  const json file{{"path", "mods/a.jar"}, {"url", "mods/a.jar"}, {"sha256", std::string(64, 'a')}, {"size", 1}};
  const auto with_root = [](json args, const std::string& root) {
    args["installRoot"] = root;
    return args;
  };
  const std::pair<const char*, json> commands[] = {
      {"prefs_store", json{{"mirrorPin", "changed"}}},
      {"build_fingerprint", json{{"packFolder", "classic"}, {"checkedPaths", json::array()}}},
      {"build_present", json{{"packFolder", "classic"}}},
      {"build_prune", json{{"packFolder", "classic"}, {"files", {"mods/old.jar"}}}},
      {"extras_apply", json{{"packFolder", "classic"}, {"disable", {"mods/a.jar"}}, {"restore", json::array()}}},
      {"build_fetch",
       json{{"packId", "classic"}, {"files", {file}}, {"packFolder", "classic"}, {"token", ""}}},
      {"game_start", json{{"packFolder", "classic"}, {"packId", "classic"}, {"nickname", "Steve"}}},
  };
  const std::pair<const char*, const char*> roots[] = {
      {"rel-games", "Укажите полный путь к папке установки (он начинается с /): rel-games"},
      {"./games/../vq", "Укажите полный путь к папке установки (он начинается с /): ./games/../vq"},
      {"~/Игры", "Укажите полный путь к папке установки (он начинается с /): ~/Игры"},
      {"", "Укажите полный путь к папке установки (он начинается с /)"},
  };
  for (const auto& [command, args] : commands) {
    for (const auto& [root, error] : roots) {
      // An empty text in the settings is "no folder chosen" and is stored as such.
      if (std::string_view(command) == "prefs_store" && *root == '\0') continue;
      auto out = harness->call(command, with_root(args, root));
      ASSERT_TRUE(out.reply.has_value()) << command;
      ASSERT_FALSE(out.reply->has_value()) << command << " " << root;
      EXPECT_EQ(out.reply->error(), error) << command;
    }
  }
  EXPECT_EQ(load().at("install_root"), "/srv/vq");
  EXPECT_EQ(load().at("mirror_pin"), "");
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST_F(PrefsCommandsTest, BadMemoryIsRefusedAndNothingIsWritten) {
  for (const json& bad : {json(4096.5), json(-1), json(4294967296ULL), json("4096")}) {
    auto r = store(json{{"memoryMb", bad}, {"mirrorPin", "changed"}});
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_TRUE(r.error().starts_with("invalid args `memoryMb` for command `prefs_store`: ")) << r.error();
  }
  EXPECT_FALSE(fs::exists(prefs_path()));
  auto r = store(json{{"discordRpc", "false"}});
  EXPECT_TRUE(r.error().starts_with("invalid args `discordRpc` for command `prefs_store`: "));
}

TEST_F(PrefsCommandsTest, DiscordSwitchNeedsTheRight) {
  // Refused by the service: the switch stays on, the other values are stored.
  api.set_json("GET", kRights, 200, json{{"rpc_toggle", false}});
  ASSERT_TRUE(store(json{{"discordRpc", false}, {"memoryMb", 6000}}));
  EXPECT_EQ(load().at("discord_rpc"), true);
  EXPECT_EQ(load().at("memory_mb"), 6000);
  ASSERT_EQ(api.count(kRights), 1u);
  EXPECT_EQ(api.requests_to(kRights)[0].param("hwid"), std::string(64, 'd'));
  EXPECT_FALSE(api.requests_to(kRights)[0].has_header("authorization"));

  // Granted: the switch follows; the check is forced every time.
  api.set_json("GET", kRights, 200, json{{"rpc_toggle", true}});
  ASSERT_TRUE(store(json{{"discordRpc", false}}));
  EXPECT_EQ(load().at("discord_rpc"), false);
  ASSERT_TRUE(store(json{{"discordRpc", true}}));
  EXPECT_EQ(load().at("discord_rpc"), true);
  EXPECT_EQ(api.count(kRights), 3u);
}

TEST_F(PrefsCommandsTest, UnreachableServiceWithNothingCachedKeepsTheSwitch) {
  api.stop();
  ASSERT_TRUE(store(json{{"discordRpc", false}}));
  EXPECT_EQ(load().at("discord_rpc"), true);
}

TEST_F(PrefsCommandsTest, ReadOnlyTargetRejectsWithTheSystemText) {
  // Tests run as root: a folder in the file's place makes it unwritable.
  fs::create_directories(prefs_path());
  auto r = store(json{{"memoryMb", 1024}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), prefs_path().string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(prefs_path()));
  // Loading still answers the defaults.
  EXPECT_EQ(load(), core::prefs_to_json(core::default_prefs()));
}

// One run under sudo left the file, or the whole data folder, to root: the player's save
// names the file it could not write.
TEST_F(PrefsCommandsTest, SaveAsThePlayerNamesTheFileLeftToRoot) {
  const auto player = test::nameless_user();
  if (!player) GTEST_SKIP() << "needs root and a user with no name";
  if (!test::kForkedChildMayStartThreads) GTEST_SKIP() << "the command runs on a thread of a forked child";
  struct Row {
    const char* name;
    bool folder_too;
  };
  for (const Row row : {Row{"prefs.json", false}, Row{"the data folder", true}}) {
    SCOPED_TRACE(row.name);
    fs::remove_all(env.data_dir());
    fs::create_directories(env.data_dir());
    ASSERT_EQ(::chmod(env.data_dir().c_str(), 0700), 0);
    const std::string before = core::serialize_prefs(core::default_prefs());
    { std::ofstream(prefs_path(), std::ios::binary) << before; }
    if (!row.folder_too) {
      ASSERT_EQ(::chown(env.data_dir().c_str(), *player, *player), 0);
    }
    const std::string error = test::text_as_user(*player, [this] {
      const auto r = store(json{{"memoryMb", 1024}});
      return r ? std::string("stored") : r.error();
    });
    EXPECT_EQ(error, prefs_path().string() + ": Permission denied (os error 13)");
    EXPECT_EQ(read(prefs_path()), before);
  }
}

}  // namespace
}  // namespace vella
