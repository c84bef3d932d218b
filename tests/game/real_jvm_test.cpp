// One real JVM started the way the game is: every option we pass, the module layout
// of a Forge pack and the authentication agent, with classes the test compiles.

#include "game/game_process.hpp"
#include "game/launch_fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vella::game {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(RealJvm, AcceptsEveryOptionOfAForgeLaunch) {
  if (!run("command -v javac") || !run("command -v jar") || !run("command -v java"))
    GTEST_SKIP() << "no JDK (scripts/setup.sh installs default-jdk-headless)";
  test::TempDir dir;
  const fs::path src = dir.path() / "src";
  const fs::path out = dir.path() / "out";
  const fs::path game = dir.path() / "root" / "forge";
  const fs::path lib = game / "libraries";

  test::touch(src / "mods/cpw.mods.securejarhandler/module-info.java",
              "module cpw.mods.securejarhandler { exports cpw.mods.securejarhandler; }");
  test::touch(src / "mods/cpw.mods.securejarhandler/cpw/mods/securejarhandler/Marker.java",
              "package cpw.mods.securejarhandler; public class Marker {}");
  test::touch(src / "mods/cpw.mods.bootstraplauncher/module-info.java",
              "module cpw.mods.bootstraplauncher { requires cpw.mods.securejarhandler; }");
  test::touch(src / "plain/probe/BootstrapLauncher.java", R"(package probe;
public class BootstrapLauncher {
  public static void main(String[] args) {
    System.out.println("PROBE main " + String.join(" ", args));
    System.out.println("PROBE modules " + ModuleLayer.boot().findModule("cpw.mods.securejarhandler").isPresent()
        + " " + ModuleLayer.boot().findModule("cpw.mods.bootstraplauncher").isPresent());
    System.out.println("PROBE heap " + (Runtime.getRuntime().maxMemory() >> 20));
    System.out.println("PROBE props " + System.getProperty("foo") + " " + System.getProperty("java.library.path"));
  }
})");
  test::touch(src / "plain/agent/Agent.java", R"(package agent;
public class Agent {
  public static void premain(String args) { System.out.println("PROBE agent " + args); }
})");
  test::touch(src / "agent.mf", "Premain-Class: agent.Agent\n");

  ASSERT_TRUE(run("javac -d " + quoted(out / "mods") + " --module-source-path " + quoted(src / "mods") +
                  " -m cpw.mods.securejarhandler,cpw.mods.bootstraplauncher"));
  ASSERT_TRUE(run("javac -d " + quoted(out / "plain") + " " + quoted(src / "plain/probe/BootstrapLauncher.java") +
                  " " + quoted(src / "plain/agent/Agent.java")));
  fs::create_directories(lib / "cpw/mods/securejarhandler/1.0");
  fs::create_directories(lib / "cpw/mods/bootstraplauncher/1.0");
  fs::create_directories(lib / "test/probe/1.0");
  ASSERT_TRUE(run("jar cf " + quoted(lib / "cpw/mods/securejarhandler/1.0/securejarhandler-1.0.jar") + " -C " +
                  quoted(out / "mods/cpw.mods.securejarhandler") + " ."));
  ASSERT_TRUE(run("jar cf " + quoted(lib / "cpw/mods/bootstraplauncher/1.0/bootstraplauncher-1.0.jar") + " -C " +
                  quoted(out / "mods/cpw.mods.bootstraplauncher") + " ."));
  ASSERT_TRUE(run("jar cf " + quoted(lib / "test/probe/1.0/probe-1.0.jar") + " -C " + quoted(out / "plain") +
                  " probe"));
  ASSERT_TRUE(run("jar cfm " + quoted(game / "authlib-injector.jar") + " " + quoted(src / "agent.mf") + " -C " +
                  quoted(out / "plain") + " agent"));

  GameProcessSpec spec;
  spec.java_path = "/usr/bin/java";
  spec.game_folder = game;
  spec.pack_id = "forge";
  spec.game_version = "1.20.1";
  spec.main_class = "probe.BootstrapLauncher";
  spec.player_name = "Steve";
  spec.player_uuid = "0f0e0d0c-0b0a-4908-8706-050403020100";
  spec.game_token = "tok-123";
  spec.api_base = "http://127.0.0.1:9";
  spec.assets_dir = dir.path() / "root" / "assets";
  spec.asset_index = "5";
  spec.join_host = "127.0.0.1:25565";
  spec.extra_jvm_args = "-Xss2M --add-opens java.base/java.lang=ALL-UNNAMED -Dfoo=1 --quickPlayMultiplayer 127.0.0.1";
  spec.memory_mb = 256;

  // 16 GiB: the pre-touch option is on as well.
  auto child = start_game_process(spec, [] { return std::optional<std::uint64_t>(16384ull << 20); });
  ASSERT_TRUE(child.has_value()) << child.error();
  auto code = child->wait();
  const std::string log = read_text(game / "logs" / "latest.log");
  if (std::getenv("VELLA_SHOW_JVM_LOG")) std::fprintf(stderr, "%s", log.c_str());
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << log;

  EXPECT_NE(log.find("PROBE agent http://127.0.0.1:9/api/yggdrasil\n"), std::string::npos) << log;
  EXPECT_NE(log.find("PROBE modules true true\n"), std::string::npos) << log;
  EXPECT_NE(log.find("PROBE heap 256\n"), std::string::npos) << log;
  EXPECT_NE(log.find("PROBE props 1 " + (game / "natives").string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("PROBE main --quickPlayMultiplayer 127.0.0.1 --launchTarget forgeclient --fml.mcVersion 1.20.1 "
                     "--fml.forgeGroup net.minecraftforge --username Steve --version 1.20.1 --gameDir " +
                     game.string() + " --assetsDir " + spec.assets_dir.string() +
                     " --assetIndex 5 --uuid 0f0e0d0c-0b0a-4908-8706-050403020100 --accessToken tok-123 --server "
                     "127.0.0.1 --port 25565\n"),
            std::string::npos)
      << log;
  // Nothing refused or ignored on the way.
  for (std::string_view bad : {"Unrecognized", "Error", "Unknown module", "Ignoring option", "warning"})
    EXPECT_EQ(log.find(bad), std::string::npos) << bad << "\n" << log;
}

}  // namespace
}  // namespace vella::game
