// Golden command lines from small pack trees, the extra-argument split, the heap
// arithmetic and the join host.

#include "game/command_line.hpp"
#include "game/launch_fixtures.hpp"
#include "game/game_process.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace vella::game {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr std::uint64_t kMiB = 1ull << 20;

Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Class-path order is the order of the folder listing; compare its entries as a set.
Args with_sorted_class_path(Args a) {
  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] != "-cp") continue;
    std::vector<std::string> parts;
    std::string& v = a[i + 1];
    for (std::size_t s = 0;;) {
      auto e = v.find(':', s);
      parts.push_back(v.substr(s, e - s));
      if (e == std::string::npos) break;
      s = e + 1;
    }
    std::sort(parts.begin(), parts.end());
    v.clear();
    for (const auto& p : parts) v += (v.empty() ? "" : ":") + p;
  }
  return a;
}

class CommandLine : public ::testing::Test {
 protected:
  GameProcessSpec spec(std::string main_class = "net.minecraft.client.main.Main") {
    GameProcessSpec s;
    s.java_path = "/opt/jre/bin/java";
    s.game_folder = game;
    s.pack_id = "survival";
    s.game_version = "1.20.1";
    s.main_class = std::move(main_class);
    s.player_name = "Steve";
    s.player_uuid = "0f0e0d0c-0b0a-4908-8706-050403020100";
    s.game_token = "tok-123";
    s.api_base = "http://127.0.0.1:9";
    s.assets_dir = dir.path() / "assets";
    s.asset_index = "5";
    s.memory_mb = 4096;
    return s;
  }
  std::expected<Args, std::string> try_build(const GameProcessSpec& s, std::optional<std::uint64_t> total) {
    auto facts = gather_launch_facts(s, total);
    if (!facts) return std::unexpected(facts.error());
    return build_game_arguments(s, *facts);
  }
  Args build(const GameProcessSpec& s, std::optional<std::uint64_t> total = 16384 * kMiB) {
    auto args = try_build(s, total);
    EXPECT_TRUE(args.has_value()) << args.error();
    return args.value_or(Args{});
  }
  Args standard(const GameProcessSpec& s) {
    return {"--username", "Steve",      "--version", s.game_version, "--gameDir",    G,
            "--assetsDir", A,           "--assetIndex", "5",         "--uuid",       s.player_uuid,
            "--accessToken", "tok-123"};
  }

  test::TempDir dir;
  fs::path game = dir.path() / "survival";
  std::string G = game.string();
  std::string A = (dir.path() / "assets").string();
  std::string L = G + "/libraries";
};

TEST_F(CommandLine, VanillaPackWithAgentServerAndRepeatedOptions) {
  test::touch_all(game, {"client.jar", "authlib-injector.jar", "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
                         "libraries/com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar"});
  auto s = spec();
  s.extra_jvm_args = "  -Xss2M --width 800 --width 1024 --height 600\t-Dfoo=1 ";
  s.join_host = "play.example.net:25566";
  const Args expected = concat({
      test::fixed_jvm_options(4096, true),
      {"-javaagent:" + G + "/authlib-injector.jar=http://127.0.0.1:9/api/yggdrasil",
       "-Djava.library.path=" + G + "/natives", "-Xss2M", "-Dfoo=1", "-cp",
       G + "/client.jar:" + L + "/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar:" + L +
           "/com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar",
       "net.minecraft.client.main.Main", "--width", "800", "--height", "600"},
      standard(s),
      {"--server", "play.example.net", "--port", "25566"},
  });
  const Args actual = build(s);
  EXPECT_EQ(with_sorted_class_path(actual), with_sorted_class_path(expected));
  // The game's own jar comes first.
  const auto cp = std::find(actual.begin(), actual.end(), "-cp");
  ASSERT_NE(cp, actual.end());
  EXPECT_TRUE(cp[1].starts_with(G + "/client.jar:"));
}

// Java is given the jars the walk found, never a folder to list by itself: with none,
// the start fails and says where it looked.
TEST_F(CommandLine, NothingForTheClassPathFailsNamingWhereItLooked) {
  const std::string plain =
      "Пустой class path: нет ни " + G + "/client.jar, ни одного .jar в " + L + "; проверьте файлы сборки";
  const std::string forge = "Пустой class path: нет ни одного .jar в " + L + "; проверьте файлы сборки";
  struct Case {
    const char* what;
    std::vector<std::string_view> files;  // in the pack folder
    const char* main_class;
    std::optional<std::string> error;     // none: the class path is the client jar alone
  };
  const Case cases[] = {
      {"nothing on disk", {}, "net.minecraft.client.main.Main", plain},
      {"an empty libraries folder", {"libraries/"}, "net.minecraft.client.main.Main", plain},
      {"files that are no jars", {"libraries/a/b.JAR", "libraries/c.zip"}, "net.minecraft.client.main.Main", plain},
      {"a Forge pack leaves client.jar off", {"client.jar", "libraries/"},
       "cpw.mods.bootstraplauncher.BootstrapLauncher", forge},
      {"client.jar alone starts", {"client.jar", "libraries/"}, "net.minecraft.client.main.Main", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game);
    for (auto f : c.files) {
      if (f.ends_with('/'))
        fs::create_directories(game / std::string(f));
      else
        test::touch(game / std::string(f));
    }
    const auto args = try_build(spec(c.main_class), 16384 * kMiB);
    if (c.error) {
      ASSERT_FALSE(args.has_value());
      EXPECT_EQ(args.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(args.has_value()) << args.error();
    const auto cp = std::find(args->begin(), args->end(), "-cp");
    ASSERT_NE(cp, args->end());
    EXPECT_EQ(cp[1], G + "/client.jar");
  }
}

TEST_F(CommandLine, ForgePackWithModulePath) {
  test::touch_all(game, {
                            "libraries/cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar",
                            "libraries/cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar",
                            "libraries/net/minecraftforge/JarJarFileSystems/0.3.19/JarJarFileSystems-0.3.19.jar",
                            "libraries/org/ow2/asm/asm-commons/9.7/asm-commons-9.7.jar",
                            "libraries/org/ow2/asm/asm-util/9.7/asm-util-9.7.jar",
                            "libraries/org/ow2/asm/asm-analysis/9.7/asm-analysis-9.7.jar",
                            "libraries/org/ow2/asm/asm-tree/9.7/asm-tree-9.7.jar",
                            "libraries/org/ow2/asm/asm/9.7/asm-9.7.jar",
                            "libraries/org/ow2/asm/asm/9.5/asm-9.5.jar",
                            "libraries/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-universal.jar",
                            "libraries/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-client.jar",
                            "libraries/net/minecraftforge/fmlloader/1.20.1-47.3.0/fmlloader-1.20.1-47.3.0.jar",
                            "libraries/net/minecraft/client/1.20.1-20230612.114412/client-1.20.1-20230612.114412-srg.jar",
                            "libraries/com/google/guava/guava/31.1-jre/guava-31.1-jre.jar",
                            "libraries/com/google/guava/guava/20.0/guava-20.0.jar",
                            "libraries/net/minecraftforge/installertools/1.3.0/installertools-1.3.0.jar",
                            "client.jar",
                        });
  auto s = spec("cpw.mods.bootstraplauncher.BootstrapLauncher");
  s.extra_jvm_args = "-Xss2M";
  s.join_host = "[::1]:25565";
  const std::string v = "1.20.1-47.3.0";
  const Args expected = concat({
      test::fixed_jvm_options(4096, true),
      {"-Djava.library.path=" + G + "/natives", "-Xss2M", "-p",
       L + "/cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar:" + L +
           "/cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar:" + L +
           "/net/minecraftforge/JarJarFileSystems/0.3.19/JarJarFileSystems-0.3.19.jar:" + L +
           "/org/ow2/asm/asm-commons/9.7/asm-commons-9.7.jar:" + L + "/org/ow2/asm/asm-util/9.7/asm-util-9.7.jar:" +
           L + "/org/ow2/asm/asm-analysis/9.7/asm-analysis-9.7.jar:" + L +
           "/org/ow2/asm/asm-tree/9.7/asm-tree-9.7.jar:" + L + "/org/ow2/asm/asm/9.7/asm-9.7.jar",
       "-Djava.net.preferIPv6Addresses=system",
       "-DignoreList=client-extra,client-slim,client.jar,neoforge-" + v + ",neoforge-" + v + "-client.jar,neoforge-" +
           v + "-universal.jar,neoforge-" + v + ".jar,forge-" + v + ",forge-" + v + "-client.jar,forge-" + v +
           "-universal.jar,neoforge,forge",
       "-DlibraryDirectory=" + L, "--add-modules", "ALL-MODULE-PATH", "--add-opens",
       "java.base/java.util.jar=cpw.mods.securejarhandler", "--add-opens",
       "java.base/java.lang.invoke=cpw.mods.securejarhandler", "--add-exports",
       "java.base/sun.security.util=cpw.mods.securejarhandler", "--add-exports",
       "jdk.naming.dns/com.sun.jndi.dns=java.naming", "-cp",
       L + "/net/minecraftforge/fmlloader/1.20.1-47.3.0/fmlloader-1.20.1-47.3.0.jar:" + L +
           "/com/google/guava/guava/31.1-jre/guava-31.1-jre.jar",
       "cpw.mods.bootstraplauncher.BootstrapLauncher", "--launchTarget", "forgeclient", "--fml.mcVersion", "1.20.1",
       "--fml.forgeVersion", v, "--fml.fmlVersion", v, "--fml.mcpVersion", "20230612.114412", "--fml.forgeGroup",
       "net.minecraftforge", "--fml.neoFormVersion", "20230612.114412"},
      standard(s),
      {"--server", "::1", "--port", "25565"},
  });
  EXPECT_EQ(with_sorted_class_path(build(s)), with_sorted_class_path(expected));
}

TEST_F(CommandLine, NeoForgePackWithItsOwnLoaderArguments) {
  test::touch_all(game, {
                            "libraries/cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar",
                            "libraries/cpw/mods/securejarhandler/3.0.8/securejarhandler-3.0.8.jar",
                            "libraries/org/ow2/asm/asm/9.7/asm-9.7.jar",
                            "libraries/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-universal.jar",
                            "libraries/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-client.jar",
                            "libraries/net/neoforged/fancymodloader/loader/4.0.31/loader-4.0.31.jar",
                            "libraries/net/minecraft/client/1.21.1-20240808.144430/client-1.21.1-20240808.144430-srg.jar",
                        });
  auto s = spec("cpw.mods.bootstraplauncher.BootstrapLauncher");
  s.game_version = "1.21.1";
  s.extra_jvm_args =
      "--fml.neoForgeVersion 21.1.77 --fml.fmlVersion 4.0.31 -Dx=cpw.mods.securejarhandler -DignoreList=a,b "
      "--launchTarget forgeclient";
  const Args expected = concat({
      test::fixed_jvm_options(4096, true),
      {"-Djava.library.path=" + G + "/natives", "-Dx=cpw.mods.securejarhandler", "-DignoreList=a,b", "-p",
       L + "/cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar:" + L +
           "/cpw/mods/securejarhandler/3.0.8/securejarhandler-3.0.8.jar:" + L + "/org/ow2/asm/asm/9.7/asm-9.7.jar",
       "-Djava.net.preferIPv6Addresses=system", "-DlibraryDirectory=" + L, "--add-modules", "ALL-MODULE-PATH",
       "--add-exports", "jdk.naming.dns/com.sun.jndi.dns=java.naming", "-cp",
       L + "/net/neoforged/fancymodloader/loader/4.0.31/loader-4.0.31.jar",
       "cpw.mods.bootstraplauncher.BootstrapLauncher", "--fml.neoForgeVersion", "21.1.77", "--fml.fmlVersion",
       "4.0.31", "--launchTarget", "forgeclient", "--fml.mcVersion", "1.21.1", "--fml.mcpVersion",
       "20240808.144430", "--fml.neoFormVersion", "20240808.144430"},
      standard(s),
  });
  EXPECT_EQ(build(s), expected);
}

TEST_F(CommandLine, ForgeMainClassWithoutModuleJarsGetsLoaderArgumentsOnly) {
  test::touch_all(game, {"libraries/com/google/guava/guava/31.1-jre/guava-31.1-jre.jar"});
  auto s = spec("cpw.mods.bootstraplauncher.BootstrapLauncher");
  s.join_host = "127.0.0.1";
  const Args expected = concat({
      test::fixed_jvm_options(4096, true),
      {"-Djava.library.path=" + G + "/natives", "-cp", L + "/com/google/guava/guava/31.1-jre/guava-31.1-jre.jar",
       "cpw.mods.bootstraplauncher.BootstrapLauncher", "--launchTarget", "forgeclient", "--fml.mcVersion", "1.20.1",
       "--fml.forgeGroup", "net.minecraftforge"},
      standard(s),
      {"--server", "127.0.0.1"},
  });
  EXPECT_EQ(build(s), expected);
}

TEST(Heap, Edges) {
  struct Case {
    std::optional<std::uint64_t> total_mb;  // nullopt: the query failed
    std::uint32_t request;
    std::uint64_t total_seen;
    std::uint32_t heap;
  };
  for (const Case& c : std::initializer_list<Case>{
           {8192, 6144, 8192, 4915},
           {3413, 4096, 3413, 2048},
           {3415, 4096, 3415, 2049},
           {16384, 4096, 16384, 4096},
           {std::nullopt, 12288, 16384, 9830},
           {0, 12288, 16384, 9830},
           {1024, 512, 1024, 512},
       }) {
    auto h = choose_heap(c.total_mb ? std::optional<std::uint64_t>(*c.total_mb * kMiB) : std::nullopt, c.request);
    EXPECT_EQ(h.total_mb, c.total_seen);
    EXPECT_EQ(h.heap_mb, c.heap) << c.request;
  }
}

TEST_F(CommandLine, AlwaysPreTouchOnlyAbove12288) {
  test::touch(game / "client.jar");
  auto s = spec();
  auto has = [](const Args& a) { return std::find(a.begin(), a.end(), "-XX:+AlwaysPreTouch") != a.end(); };
  EXPECT_FALSE(has(build(s, 12288 * kMiB)));
  EXPECT_TRUE(has(build(s, 12289 * kMiB)));
  EXPECT_TRUE(has(build(s, std::nullopt)));
  s.memory_mb = 6144;
  EXPECT_EQ(build(s, 8192 * kMiB).front(), "-Xms4915M");
}

TEST(SplitExtraArgs, Cases) {
  struct Case {
    const char* text;
    std::vector<std::string> jvm;
    std::vector<std::string> game;
  };
  for (const Case& c : std::vector<Case>{
           {"-Xss2M --add-opens java.base/java.lang=ALL-UNNAMED --quickPlayMultiplayer 127.0.0.1 -Dfoo=1",
            {"-Xss2M", "--add-opens", "java.base/java.lang=ALL-UNNAMED", "-Dfoo=1"},
            {"--quickPlayMultiplayer", "127.0.0.1"}},
           {"--width 800 --width 1024 --height 600", {}, {"--width", "800", "--height", "600"}},
           {"foo -javaagent:x.jar", {"foo"}, {"-javaagent:x.jar"}},
           {"-Da=1 -Da=1", {"-Da=1", "-Da=1"}, {}},
           {"- x --enable-preview --patch-module m=p --module-path p", {"--enable-preview", "--patch-module", "m=p",
                                                                        "--module-path", "p"}, {"-", "x"}},
           {"--a 1 -b 2 --a 3 -c --d", {}, {"--a", "1", "-b", "2", "--d"}},
           // No-break space, ideographic space and line separator separate tokens too.
           {"-Xmx1G\u00a0-Dy=2\u3000--demo\u2028x", {"-Xmx1G", "-Dy=2"}, {"--demo", "x"}},
           {" \t\n ", {}, {}},
       }) {
    auto r = split_extra_args(c.text);
    EXPECT_EQ(r.jvm, c.jvm) << c.text;
    EXPECT_EQ(r.game, c.game) << c.text;
  }
}

TEST(JoinHost, Cases) {
  struct Case {
    const char* host;
    std::string server;
    std::optional<std::string> port;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"127.0.0.1:25566", "127.0.0.1", "25566"},
           {"127.0.0.1", "127.0.0.1", std::nullopt},
           {"a:1:2", "a", "1"},
           {"[::1]:25565", "::1", "25565"},
           {"[2001:db8::5]", "2001:db8::5", std::nullopt},
           {"host:", "host", ""},
       }) {
    auto t = split_join_host(c.host);
    EXPECT_EQ(t.server, c.server) << c.host;
    EXPECT_EQ(t.port, c.port) << c.host;
  }
}

TEST(GameEnvironment, DropsOnlyTheJavaOptionVariables) {
  const Args env{"PATH=/bin", "JAVA_TOOL_OPTIONS=-Dx", "_JAVA_OPTIONS=-Dy", "JDK_JAVA_OPTIONS=-Dz",
                 "CLASSPATH=/cp", "JAVA_OPTS=-Xmx1G", "java_opts=kept", "JAVA_HOME=/opt/jre", "EMPTY="};
  EXPECT_EQ(game_environment(env), (Args{"PATH=/bin", "java_opts=kept", "JAVA_HOME=/opt/jre", "EMPTY="}));
}

}  // namespace
}  // namespace vella::game
