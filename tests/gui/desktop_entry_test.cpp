// The desktop entry the run command installs for the player: valid, starting this
// checkout's run command, naming an installed icon and the window's own app id (the
// launcher's program name, its WM_CLASS under X11), and gone again with --remove.

#include "gui_harness.hpp"
#include "support/fake_api.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace vella::test::gui {
namespace {

const fs::path kSource = VELLA_TEST_SOURCE_DIR;

std::map<std::string, std::string> entry_keys(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// The words of an Exec value: the file's string escapes first, then Exec's own quoting.
std::vector<std::string> exec_words(const std::string& value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char c = value[++i];
      text += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    } else {
      text += value[i];
    }
  }
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted && c == '\\' && i + 1 < text.size()) {
      word += text[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any || !word.empty()) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
    }
  }
  if (any || !word.empty()) words.push_back(word);
  return words;
}

// The script and the icons it installs, in a checkout whose path needs Exec's quoting.
fs::path copy_of_checkout(const fs::path& under) {
  const fs::path root = under / "my \"games\" $HOME `x` \\ dir";
  fs::create_directories(root / "scripts");
  fs::copy(kSource / "scripts/desktop-entry.sh", root / "scripts/desktop-entry.sh");
  fs::copy(kSource / "assets", root / "assets", fs::copy_options::recursive);
  return root;
}

TEST(DesktopEntry, InstalledEntryIsValidNamesTheWindowsAppIdAndAnIconAndIsRemoved) {
  TempDir home;
  const fs::path checkout = copy_of_checkout(home.path());
  struct Case {
    const char* what;
    std::string xdg_data_home;  // empty: unset
    fs::path data;
  };
  const Case cases[] = {
      {"default place", "", home.path() / ".local/share"},
      {"XDG_DATA_HOME", (home.path() / "data home").string(), home.path() / "data home"},
  };
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  FakeApi api;
  std::string app_id;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto env = environment_with({"HOME=" + home.path().string(),
                                       c.xdg_data_home.empty() ? "XDG_DATA_HOME" : "XDG_DATA_HOME=" + c.xdg_data_home});
    const std::string script = (checkout / "scripts/desktop-entry.sh").string();
    ASSERT_TRUE(run_tool({script}, env));
    // Twice is as once.
    ASSERT_TRUE(run_tool({script}, env));

    const fs::path entry = c.data / "applications/vellaquint-launcher.desktop";
    ASSERT_TRUE(fs::is_regular_file(entry));
    EXPECT_TRUE(run_tool({"desktop-file-validate", entry.string()}, env)) << read_text_file(entry);
    auto keys = entry_keys(read_text_file(entry));
    EXPECT_EQ(keys["Name"], "Vellaquint Launcher");
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(exec_words(keys["Exec"]), std::vector<std::string>{(checkout / "scripts/run.sh").string()})
        << keys["Exec"];
    // The desktop matches a window to its entry by the entry's name or StartupWMClass.
    EXPECT_EQ(keys["StartupWMClass"], "vellaquint-launcher");
    app_id = keys["StartupWMClass"];
    for (const int size : {16, 32, 48, 64, 128, 256}) {
      const std::string dim = std::to_string(size) + "x" + std::to_string(size);
      const fs::path icon = c.data / "icons/hicolor" / dim / "apps" / (keys["Icon"] + ".png");
      ASSERT_TRUE(fs::is_regular_file(icon)) << icon;
      EXPECT_EQ(read_text_file(icon), read_text_file(kSource / "assets/icons" / ("vellaquint-" + std::to_string(size) + ".png")));
    }

    ASSERT_TRUE(run_tool({script, "--remove"}, env));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(c.data / "icons/hicolor/256x256/apps" / (keys["Icon"] + ".png")));
  }

  // The window's class, both parts, is the entry's name; GTK gives it as the app id under
  // Wayland too.
  TempDir appdata;
  const auto env = environment_with({"DISPLAY=" + xvfb.display(), "APPDATA=" + appdata.path().string(),
                                     "VELLA_API_URL=" + api.base_url(), "VELLA_API_FALLBACKS=", "VELLA_MIRRORS=",
                                     "NO_AT_BRIDGE=1", "NO_PROXY=127.0.0.1,localhost", "no_proxy=127.0.0.1,localhost",
                                     "http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9",
                                     "HTTP_PROXY=http://127.0.0.1:9", "HTTPS_PROXY=http://127.0.0.1:9"});
  Child launcher({(binary_dir() / "vellaquint-launcher").string()}, env);
  ASSERT_TRUE(launcher.started());
  auto id = run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vellaquint Launcher$"}, env, 60s);
  ASSERT_TRUE(id) << launcher.output();
  auto wm_class = run_tool({"xprop", "-id", id->substr(0, id->find('\n')), "WM_CLASS"}, env);
  ASSERT_TRUE(wm_class);
  EXPECT_EQ(*wm_class, "WM_CLASS(STRING) = \"" + app_id + "\", \"" + app_id + "\"\n");
}

}  // namespace
}  // namespace vella::test::gui
