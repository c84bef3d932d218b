// The game's real Java run from an install folder named as a Russian player names it
// (Cyrillic letters and a space), its runtime inside that folder as the launcher puts it:
// it starts and reads its files there whatever locale the launcher was started in, and a
// UTF-8 locale of the player's reaches it exactly as it is.

#include "game/game_process.hpp"
#include "game/launch_fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace vella::game {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The JDK's own tools write where they are told in a UTF-8 locale, whatever this test's is.
bool run(const std::string& command) {
  return std::system(("LC_ALL=C.UTF-8 " + command + " >/dev/null 2>&1").c_str()) == 0;
}
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

bool is_locale_variable(std::string_view name) { return name == "LANG" || name.starts_with("LC_"); }

Env environment_now() {
  Env out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos) out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

// Sets this process's locale variables to `vars` alone, and puts the ones it had back when
// it goes.
class LocaleVariables {
 public:
  LocaleVariables() {
    for (const auto& [name, value] : environment_now())
      if (is_locale_variable(name)) saved_.emplace(name, value);
  }
  ~LocaleVariables() {
    set({});
    set_all(saved_);
  }
  void set(const Env& vars) {
    for (const auto& [name, value] : environment_now())
      if (is_locale_variable(name)) ::unsetenv(name.c_str());
    set_all(vars);
  }

 private:
  static void set_all(const Env& vars) {
    for (const auto& [name, value] : vars) ::setenv(name.c_str(), value.c_str(), 1);
  }
  Env saved_;
};

TEST(JavaLocale, TheGameStartsFromACyrillicFolderInEveryLocale) {
  if (!run("command -v javac") || !run("command -v jar") || !run("command -v jlink"))
    GTEST_SKIP() << "no JDK with jlink (scripts/setup.sh installs default-jdk)";
  test::TempDir dir;
  const fs::path scratch = dir.path() / "scratch";
  const fs::path root = dir.path() / "Игры Ивана" / "папка игры";
  const fs::path game = root / "classic";
  const fs::path assets = root / "assets";
  const fs::path jre = assets / "jre-17";

  // The runtime lies in the install folder, as the launcher unpacks it there: Java reads
  // its own files by that path.
  ASSERT_TRUE(run("jlink --add-modules java.base --strip-debug --no-header-files --no-man-pages --output " +
                  quoted(scratch / "jre")));
  fs::create_directories(assets);
  fs::copy(scratch / "jre", jre, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

  test::touch(scratch / "src/probe/Game.java", R"(package probe;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
import java.util.*;
public class Game {
  public static void main(String[] args) throws Exception {
    String dir = args[Arrays.asList(args).indexOf("--gameDir") + 1];
    System.out.println("PROBE read " + Files.readString(Path.of(dir, "мир", "заметка.txt")));
    StringBuilder env = new StringBuilder();
    for (Map.Entry<String, String> e : new TreeMap<>(System.getenv()).entrySet())
      env.append(e.getKey()).append('=').append(e.getValue()).append('\0');
    Files.write(Path.of(dir, "мир", "среда"), env.toString().getBytes(StandardCharsets.UTF_8));
  }
})");
  ASSERT_TRUE(run("javac -d " + quoted(scratch / "classes") + " " + quoted(scratch / "src/probe/Game.java")));
  ASSERT_TRUE(run("jar cf " + quoted(scratch / "probe.jar") + " -C " + quoted(scratch / "classes") + " probe"));
  fs::create_directories(game / "libraries/test/probe/1.0");
  fs::copy_file(scratch / "probe.jar", game / "libraries/test/probe/1.0/probe-1.0.jar");
  test::touch(game / "мир" / "заметка.txt", "привет из папки игры");

  GameProcessSpec spec;
  spec.java_path = jre / "bin" / "java";
  spec.game_folder = game;
  spec.pack_id = "classic";
  spec.game_version = "1.20.1";
  spec.main_class = "probe.Game";
  spec.player_name = "Ivan";
  spec.player_uuid = "0f0e0d0c-0b0a-4908-8706-050403020100";
  spec.game_token = "tok";
  spec.api_base = "http://127.0.0.1:9";
  spec.assets_dir = assets;
  spec.asset_index = "5";
  spec.memory_mb = 256;

  // What the launcher was started with, and what Java gets in its place.
  struct Row {
    const char* what;
    Env launcher;
    std::optional<std::string> lc_all;  // the child's LC_ALL; none: every variable as the launcher's
  };
  const Row rows[] = {
      {"LANG=C LC_ALL=C", {{"LANG", "C"}, {"LC_ALL", "C"}}, "C.UTF-8"},
      {"no locale set at all", {}, "C.UTF-8"},
      {"the player's UTF-8 locale, other categories their own",
       {{"LANG", "C.UTF-8"}, {"LC_TIME", "C"}, {"LC_NUMERIC", "POSIX"}}, std::nullopt},
      {"UTF-8 through LC_ALL", {{"LANG", "C"}, {"LC_ALL", "C.utf8"}}, std::nullopt},
  };
  LocaleVariables locale;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(game / "мир" / "среда");
    locale.set(row.launcher);
    Env expected = environment_now();
    for (const char* dropped : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "CLASSPATH", "JAVA_OPTS"})
      expected.erase(dropped);
    if (row.lc_all) expected["LC_ALL"] = *row.lc_all;

    auto child = start_game_process(spec, [] { return std::optional<std::uint64_t>(16384ull << 20); });
    ASSERT_TRUE(child.has_value()) << child.error();
    const auto code = child->wait();
    const std::string log = read_text(game / "logs" / "latest.log");
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << log;
    EXPECT_NE(log.find("PROBE read привет из папки игры\n"), std::string::npos) << log;

    Env seen;
    std::istringstream entries(read_text(game / "мир" / "среда"));
    for (std::string entry; std::getline(entries, entry, '\0');)
      seen.emplace(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace
}  // namespace vella::game
