// The library walk, the natural version order and the Forge/NeoForge split.

#include "game/launch_fixtures.hpp"
#include "game/library_layout.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vella::game {
namespace {

namespace fs = std::filesystem;
using test::touch;
using test::touch_all;

std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

TEST(CollectJars, WalksDeepFollowsLinksAndTakesOnlyLowerCaseJar) {
  test::TempDir dir;
  const fs::path lib = dir.path() / "libraries";
  touch_all(lib, {"a/b/c/x.jar", "X.JAR", "y.jar.txt", "z.jar", "d/readme"});
  fs::create_directory_symlink(lib / "a", lib / "link");
  fs::create_directory_symlink(lib, lib / "a" / "loop");  // back to an ancestor
  auto jars = names(collect_jars(lib));
  std::sort(jars.begin(), jars.end());
  EXPECT_EQ(jars, (std::vector<std::string>{"x.jar", "z.jar"}));
  EXPECT_TRUE(collect_jars(dir.path() / "missing").empty());
  touch(dir.path() / "file.jar");
  EXPECT_TRUE(collect_jars(dir.path() / "file.jar").empty());
}

TEST(VersionOrder, Cases) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"lib/1.10/x.jar", "lib/1.9/x.jar", true},
           {"lib/1.9/x.jar", "lib/1.10/x.jar", false},
           {"a-1.0", "a-1.0.1", false},
           {"a-1.0.1", "a-1.0", true},
           {"lib/007", "lib/7", false},
           {"lib/7", "lib/007", false},
           {"lib\\2\\x", "lib/10/x", false},
           // A number beyond 64 bits counts as 0.
           {"v99999999999999999999999", "v1", false},
           {"v1", "v99999999999999999999999", true},
           {"a-1.0-b", "a-1.0-a", true},
       }) {
    EXPECT_EQ(is_newer_version(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  }
  auto runs = split_version_runs("asm-9.7.jar");
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[1].text, "9");
  EXPECT_TRUE(runs[1].digits);
  EXPECT_EQ(runs[4].text, ".jar");
}

TEST(KeepOnClasspath, Cases) {
  const std::vector<fs::path> modules{"/l/cpw/bootstraplauncher-1.jar"};
  struct Case {
    const char* jar;
    bool keep;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/l/org/ow2/ASM-9.jar", false},
           {"/l/net/client-extra.jar", false},
           {"/l/n/NeoForge-1.jar", false},
           {"/l/n/forge-1.jar", false},
           {"/l/net/AutoRenamingTool/1/x.jar", false},
           {"/l/x/InstallerTools/1/x.jar", false},
           {"/l/x/binarypatcher/1/x.jar", false},
           {"/l/x/jarsplitter/1/x.jar", false},
           {"/l/cpw/bootstraplauncher-1.jar", false},
           {"/l/com/google/guava/guava/20.0/guava-20.0.jar", false},
           {"/l/com/google/guava/guava/31.1-jre/guava-31.1-jre.jar", true},
           {"/l/com/google/code/gson/gson/2.8.9/gson-2.8.9.jar", false},
           {"/l/org/apache/commons/commons-lang3/3.8.1/x.jar", false},
           {"/l/org/apache/commons/commons-collections4/4.2/x.jar", false},
           {"/l/org/apache/commons/commons-text/1.3/x.jar", false},
           {"/l/org/slf4j/slf4j-api-2.jar", true},
       }) {
    EXPECT_EQ(keep_on_classpath(modules, c.jar), c.keep) << c.jar;
  }
}

TEST(ScanLibraries, ForgeLayout) {
  const std::vector<fs::path> jars{
      "/l/cpw/mods/bootstraplauncher/1.1.10/bootstraplauncher-1.1.10.jar",
      "/l/cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar",
      "/l/org/ow2/asm/asm/9.7/asm-9.7.jar",
      "/l/org/ow2/asm/asm-tree/9.7/asm-tree-9.7.jar",
      "/l/org/ow2/asm/asm-commons/9.7/asm-commons-9.7.jar",
      "/l/org/ow2/asm/asm/9.5/asm-9.5.jar",
      "/l/cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar",
      "/l/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-universal.jar",
      "/l/net/minecraftforge/forge/1.20.1-47.3.12/forge-1.20.1-47.3.12-client.jar",
      "/l/net/minecraftforge/forge/x/forge-1.20.1-47.3.99.jar",
      "/l/net/minecraftforge/fmlloader/1.20.1-47.3.0/fmlloader-1.20.1-47.3.0.jar",
      "/l/net/minecraft/client/1.20.1/client-1.20.1-20230612.114412-srg.jar",
      "/l/net/minecraft/client/1.20.1/client-1.20.1-extra.jar",
      "/l/net/minecraftforge/installertools/1.3.0/installertools-1.3.0.jar",
      "/l/com/google/guava/guava/20.0/guava-20.0.jar",
      "/l/org/slf4j/slf4j-api/2.0.7/slf4j-api-2.0.7.jar",
      "/l/other/slf4j-api/2.0.7/slf4j-api-2.0.7.jar",
      "/l/com/mojang/logging/1.1.1/logging-1.1.1.jar",
  };
  const LibraryLayout layout = scan_libraries(jars);
  EXPECT_EQ(layout.module_path, (std::vector<fs::path>{
                                    "/l/cpw/mods/bootstraplauncher/1.1.10/bootstraplauncher-1.1.10.jar",
                                    "/l/cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar",
                                    "/l/org/ow2/asm/asm-commons/9.7/asm-commons-9.7.jar",
                                    "/l/org/ow2/asm/asm-tree/9.7/asm-tree-9.7.jar",
                                    "/l/org/ow2/asm/asm/9.7/asm-9.7.jar",
                                }));
  EXPECT_EQ(layout.loader_version, "1.20.1-47.3.12");
  EXPECT_EQ(layout.fml_version, "1.20.1-47.3.0");
  EXPECT_EQ(layout.mcp_version, "20230612.114412");
  EXPECT_EQ(layout.class_path, (std::vector<fs::path>{
                                   "/l/net/minecraftforge/fmlloader/1.20.1-47.3.0/fmlloader-1.20.1-47.3.0.jar",
                                   "/l/other/slf4j-api/2.0.7/slf4j-api-2.0.7.jar",
                                   "/l/com/mojang/logging/1.1.1/logging-1.1.1.jar",
                               }));
}

TEST(ScanLibraries, LoaderVersionRules) {
  struct Case {
    std::vector<fs::path> jars;
    std::optional<std::string> loader;
  };
  for (const Case& c : std::vector<Case>{
           {{"/l/forge-1.20.1-47.3.12-client.jar", "/l/forge-1.20.1-47.3.0-universal.jar"}, "1.20.1-47.3.12"},
           {{"/l/forge-1-universal.jar", "/l/forge-2-universal.jar"}, "1"},
           {{"/l/forge-1.20.1-47.3.0.jar"}, std::nullopt},
           {{"/l/neoforge-21.1.77.jar"}, "21.1.77"},
           {{"/l/neoforge-21.1.77.zip"}, std::nullopt},
           {{"/l/neoforge-21.1.77-universal.jar", "/l/neoforge-21.1.78-client.jar"}, "21.1.78"},
       }) {
    EXPECT_EQ(scan_libraries(c.jars).loader_version, c.loader) << c.jars.front();
    EXPECT_TRUE(scan_libraries(c.jars).class_path.empty());
  }
  // Two jars whose paths compare equal in version order: the first stays.
  auto l = scan_libraries({"/a/bootstraplauncher-01.jar", "/a/bootstraplauncher-1.jar"});
  EXPECT_EQ(l.module_path, std::vector<fs::path>{"/a/bootstraplauncher-01.jar"});
  EXPECT_EQ(scan_libraries({"/l/loader-4.0.31.jar"}).fml_version, "4.0.31");
}

}  // namespace
}  // namespace vella::game
