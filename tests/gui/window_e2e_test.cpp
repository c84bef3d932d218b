// The window under its own Xvfb: the test page in the bare shell with a scripted command
// handler (the bridge's contract), and the launcher itself with the test page and the real
// command layer against the fake API (round trips, rejection texts, storage across a
// restart, the close control); the page's alert, confirm and prompt as our own dialogs.

#include "gui_harness.hpp"
#include "support/eventually.hpp"
#include "support/fake_api.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace vella::test::gui {
namespace {

using nlohmann::json;

// Generous: the page's first start on a loaded machine can take many seconds.
constexpr auto kPageTimeout = 90s;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names of a process's threads.
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    std::string name = read_all(t.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    out.push_back(name);
  }
  return out;
}

// The first process below `root` whose name starts with `prefix`.
std::optional<pid_t> descendant_named(pid_t root, std::string_view prefix) {
  std::map<pid_t, std::pair<pid_t, std::string>> procs;  // pid -> (parent, name)
  std::error_code ec;
  for (const auto& p : fs::directory_iterator("/proc", ec)) {
    const std::string id = p.path().filename().string();
    if (id.empty() || !std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string stat = read_all(p.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    procs[std::stoi(id)] = {parent, stat.substr(open + 1, close - open - 1)};
  }
  for (const auto& [pid, info] : procs) {
    // Bounded: a pid reused while /proc was read could make the chain a loop.
    pid_t up = info.first;
    for (int hops = 0; hops < 64 && up > 1 && procs.contains(up); ++hops, up = procs[up].first)
      if (up == root && info.second.starts_with(prefix)) return pid;
  }
  return std::nullopt;
}

class WindowE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    // xdotool's two clicks may be far apart on a loaded machine; a long double-click
    // time keeps them one double click.
    fs::create_directories(gtk_config_.path() / "gtk-3.0");
    std::ofstream(gtk_config_.path() / "gtk-3.0" / "settings.ini")
        << "[Settings]\ngtk-double-click-time=1000\n";
  }

  std::vector<std::string> env(const fs::path& appdata, std::vector<std::string> extra = {}) {
    std::vector<std::string> e = {
        "DISPLAY=" + xvfb_.display(), "APPDATA=" + appdata.string(),
        "VELLA_API_URL=" + api_.base_url(), "VELLA_API_FALLBACKS=", "VELLA_MIRRORS=",
        "NO_PROXY=127.0.0.1,localhost", "no_proxy=127.0.0.1,localhost",
        // Anything the page would fetch from outside goes to a closed loopback port.
        "http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9",
        "HTTP_PROXY=http://127.0.0.1:9", "HTTPS_PROXY=http://127.0.0.1:9", "NO_AT_BRIDGE=1",
        "XDG_CONFIG_HOME=" + gtk_config_.path().string()};
    e.insert(e.end(), extra.begin(), extra.end());
    return environment_with(e);
  }

  // Clicks the test page's close control (the top-left 120 x 80 of the window).
  void click_close(const std::vector<std::string>& e) {
    auto id = run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vellaquint Launcher$"}, e, 60s);
    ASSERT_TRUE(id.has_value());
    const std::string win = id->substr(0, id->find('\n'));
    ASSERT_TRUE(run_tool({"xdotool", "mousemove", "--window", win, "60", "40", "click", "1"}, e));
  }

  Xvfb xvfb_;
  FakeApi api_;
  TempDir gtk_config_;
};

TEST_F(WindowE2E, BridgeContractWithScriptedCommands) {
  TempDir home;
  const auto e = env(home.path());
  Child host({(binary_dir() / "vella-gui-testhost").string()}, e);
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(page_report(host, "done", kPageTimeout)) << host.output();

  // At rest the engine keeps no memory watch of its own: no polling thread beside the
  // window, and the web process on the C library's allocator (no thread of the engine's
  // own allocator handing pages back).
  EXPECT_EQ(std::ranges::count(thread_names(host.pid()), "PressureMonitor"), 0);
  const auto web = descendant_named(host.pid(), "WebKitWebProces");
  ASSERT_TRUE(web.has_value());
  const std::string web_env = '\0' + read_all(fs::path("/proc") / std::to_string(*web) / "environ");
  EXPECT_NE(web_env.find(std::string("\0Malloc=1\0", 10)), std::string::npos);
  // Only the engine's processes: what the launcher starts later (the game, a browser)
  // does not inherit them.
  EXPECT_EQ(*page_report(host, "call:test_env", 0s),
            (json{{"ok", true},
                  {"value",
                   {{"JSC_numberOfGCMarkers", nullptr}, {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", nullptr}, {"Malloc", nullptr}}}}));

  auto bridge = *page_report(host, "bridge", 0s);
  EXPECT_EQ(bridge["present"], true);
  EXPECT_EQ(bridge["frozen"], true);
  EXPECT_EQ(bridge["configurable"], false);
  EXPECT_EQ(bridge["protocol"], "vellaquint:");
  EXPECT_EQ(bridge["secure"], true);

  EXPECT_EQ(*page_report(host, "call:nope", 0s),
            (json{{"ok", false}, {"error", "Command nope not found"}, {"type", "string"}}));
  EXPECT_EQ(*page_report(host, "call:test_fail", 0s),
            (json{{"ok", false}, {"error", "Запуск отменён"}, {"type", "string"}}));
  EXPECT_EQ(*page_report(host, "call:test_echo", 0s),
            (json{{"ok", true},
                  {"value", {{"text", "Привет"}, {"list", {1, nullptr, true}}, {"nested", {{"a", "b"}}}}}}));

  // Unreadable messages (too deep, not JSON) are refused without running anything, and
  // the window goes on answering.
  const json refused = {{"ok", true}, {"value", {{"ok", false}, {"error", "malformed bridge message"}}}};
  EXPECT_EQ(*page_report(host, "malformed", 0s),
            (json::array({refused, refused, {{"ok", true}, {"value", {{"after", true}}}}})));

  // Each call's two events come before its answer and its third event after it.
  auto order = *page_report(host, "order", 0s);
  ASSERT_EQ(order["settled"], true) << order.dump();
  std::vector<std::string> seen = order["order"];
  ASSERT_EQ(seen.size(), 16u) << order.dump();
  auto pos = [&](const std::string& s) { return std::ranges::find(seen, s) - seen.begin(); };
  for (int id = 1; id <= 4; ++id) {
    const auto p = std::to_string(id) + ":";
    EXPECT_LT(pos(p + "event1"), pos(p + "event2")) << order.dump();
    EXPECT_LT(pos(p + "event2"), pos(p + "reply")) << order.dump();
    EXPECT_LT(pos(p + "reply"), pos(p + "event3")) << order.dump();
  }
  // Every kind of event with its payload, handlers in registration order.
  const json heard = order["heard"];
  const json expected = json::array({
      {"build:fetch", {{"id", 9}, {"done", 1}, {"total", 3}}},
      {"build:fetch", {{"id", 9}, {"done", 2}, {"total", 3}}},
      {"build:fetch", {{"id", 9}, {"done", 3}, {"total", 3}}},
      {"game:stage", "Запуск игры…"},
      {"game:exit", nullptr},
      {"game:exit/second", nullptr},
      {"game:crash", {{"exit_code", 1}, {"crash_log", "<b>\"x\"</b>\n"}, {"crash_path", nullptr}}},
      {"app:update", "Загрузка 42%"},
      {"legacy:progress", 100},
  });
  EXPECT_EQ(heard, expected);

  // The policy keeps inline code from running; app.js itself ran, so its hash matched.
  auto csp = *page_report(host, "csp", 0s);
  EXPECT_EQ(csp["inlineScript"], false);
  EXPECT_EQ(csp["inlineHandler"], false);
  EXPECT_EQ(csp["eval"], false);

  // The page is still the page: no navigation away, no second window.
  auto nav = *page_report(host, "navigation", 0s);
  EXPECT_EQ(nav["href"], "vellaquint://app/index.html");
  EXPECT_EQ(nav["popupOpened"], false);

  click_close(e);
  EXPECT_EQ(host.wait_exit(15s), 0) << host.output();
}

// The desktop's text scale changed while the window is open: the page keeps zoom 1 and
// the engine's default font size, as at start (the window's own size does not change).
TEST_F(WindowE2E, TextScaleChangedWhileOpenLeavesThePageAtZoomOne) {
  TempDir home;
  Child host({(binary_dir() / "vella-gui-testhost").string()}, env(home.path()));
  ASSERT_TRUE(host.started());
  auto seen = page_report(host, "text-scale", kPageTimeout);
  ASSERT_TRUE(seen) << host.output();
  EXPECT_EQ((*seen)["ok"], true) << seen->dump();
  EXPECT_EQ((*seen)["after"], (*seen)["before"]) << seen->dump();
  EXPECT_EQ((*seen)["fontBefore"], "16px") << seen->dump();
  EXPECT_EQ((*seen)["fontAfter"], "16px") << seen->dump();
}

TEST_F(WindowE2E, PageDialogsAreTheLaunchersOwnAndAnswerThePage) {
  struct Case {
    json step;    // what the page opens and how the host answers it
    json result;  // what the page's call returns
  };
  const std::vector<Case> cases = {
      {{{"kind", "confirm"}, {"message", "Убрать скин из списка?"}, {"press", "OK"}}, true},
      {{{"kind", "confirm"}, {"message", "Удалить новость «Сбор»?"}, {"press", "Отмена"}}, false},
      {{{"kind", "confirm"}, {"message", "Закрыть?"}, {"close", true}}, false},
      {{{"kind", "alert"}, {"message", "Готово"}, {"press", "OK"}}, "(undefined)"},
      {{{"kind", "prompt"}, {"message", "Причина бана Alex:"}, {"default", ""}, {"type", "читер"}, {"press", "OK"}},
       "читер"},
      {{{"kind", "prompt"}, {"message", "Причина:"}, {"default", "по умолчанию"}, {"press", "OK"}}, "по умолчанию"},
      {{{"kind", "prompt"}, {"message", "Причина:"}, {"default", "x"}, {"type", "y"}, {"press", "Отмена"}}, nullptr},
      {{{"kind", "prompt"}, {"message", "Причина:"}, {"default", ""}, {"close", true}}, nullptr},
  };
  json plan = json::array();
  for (const auto& c : cases) plan.push_back(c.step);
  TempDir home;
  const auto e = env(home.path(), {"VELLA_TEST_DIALOGS=" + plan.dump()});
  Child host({(binary_dir() / "vella-gui-testhost").string()}, e);
  ASSERT_TRUE(host.started());
  auto results = page_report(host, "dialogs", kPageTimeout);
  ASSERT_TRUE(results) << host.output();

  // What each dialog showed, read from its GTK widgets.
  std::vector<json> shown;
  std::istringstream lines(host.output());
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("testhost: dialog ")) shown.push_back(json::parse(line.substr(17)));
  ASSERT_EQ(shown.size(), cases.size()) << host.output();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& step = cases[i].step;
    SCOPED_TRACE(step.dump());
    EXPECT_EQ((*results)[i], cases[i].result);
    EXPECT_EQ(shown[i]["title"], "Vellaquint Launcher");
    EXPECT_EQ(shown[i]["parent"], "Vellaquint Launcher") << "modal to the launcher's window";
    EXPECT_EQ(shown[i]["modal"], true);
    EXPECT_EQ(shown[i]["texts"], json::array({step["message"]}));
    const std::string kind = step["kind"];
    EXPECT_EQ(shown[i]["buttons"], kind == "alert" ? json::array({"OK"}) : json::array({"Отмена", "OK"}));
    EXPECT_EQ(shown[i]["entries"], kind == "prompt" ? json::array({step["default"]}) : json::array());
  }
  ASSERT_TRUE(page_report(host, "done", kPageTimeout)) << host.output();
  click_close(e);
  EXPECT_EQ(host.wait_exit(15s), 0) << host.output();
}

struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
  bool operator==(const Geometry&) const = default;
};

// Window position and size from "xdotool getwindowgeometry".
Geometry window_geometry(const std::string& win, const std::vector<std::string>& e) {
  Geometry g;
  auto geo = run_tool({"xdotool", "getwindowgeometry", win}, e);
  if (!geo) return g;
  if (auto at = geo->find("Position: "); at != std::string::npos)
    std::sscanf(geo->c_str() + at, "Position: %d,%d", &g.x, &g.y);
  if (auto at = geo->find("Geometry: "); at != std::string::npos)
    std::sscanf(geo->c_str() + at, "Geometry: %dx%d", &g.width, &g.height);
  return g;
}

std::pair<int, int> window_position(const std::string& win, const std::vector<std::string>& e) {
  const Geometry g = window_geometry(win, e);
  return {g.x, g.y};
}

TEST_F(WindowE2E, TitleBarDragMovesTheWindowAndDoubleClickStillArrives) {
  TempDir home;
  const auto e = env(home.path());
  Child host({(binary_dir() / "vella-gui-testhost").string()}, e);
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(page_report(host, "done", kPageTimeout)) << host.output();
  auto id = run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vellaquint Launcher$"}, e, 60s);
  ASSERT_TRUE(id);
  const std::string win = id->substr(0, id->find('\n'));
  const auto start = window_position(win, e);
  ASSERT_NE(start.first, -1);

  // A double click on the title bar: the page hears it, and the window stays put.
  ASSERT_TRUE(run_tool({"xdotool", "mousemove", "--window", win, "600", "40", "click", "--repeat", "2",
                        "--delay", "60", "1"},
                       e));
  EXPECT_TRUE(page_report(host, "dblclick", 10s)) << host.output();
  EXPECT_EQ(window_position(win, e), start);

  // Press and hold; once the page has asked for the move, travel: the window follows
  // once the pointer has gone a few pixels with the button still down.
  auto armed = [](const std::string& l) { return l == "testhost: win_drag"; };
  const std::size_t before = host.count_lines(armed);  // the double click's presses asked too
  ASSERT_TRUE(run_tool({"xdotool", "mousemove", "--window", win, "600", "40", "mousedown", "1"}, e));
  ASSERT_TRUE(host.wait_count(armed, before, 60s)) << host.output();
  std::vector<std::string> drag = {"xdotool"};
  for (int i = 0; i < 10; ++i) {
    for (const char* a : {"mousemove_relative", "--", "8", "4", "sleep", "0.05"}) drag.push_back(a);
  }
  for (const char* a : {"sleep", "0.3", "mouseup", "1", "sleep", "0.3"}) drag.push_back(a);
  ASSERT_TRUE(run_tool(drag, e));
  const auto moved = window_position(win, e);
  EXPECT_GE(moved.first - start.first, 40) << moved.first << "," << moved.second;
  EXPECT_GE(moved.second - start.second, 20) << moved.first << "," << moved.second;
  EXPECT_LE(moved.first - start.first, 80);

  click_close(e);
  EXPECT_EQ(host.wait_exit(15s), 0) << host.output();
}

TEST_F(WindowE2E, LauncherWithRealCommandsKeepsStorageAndClosesWithZero) {
  TempDir home;
  const auto e = env(home.path(), {"VELLA_DEBUG=1"});
  Reply hang;
  hang.hang = true;
  api_.set("GET", "/api/client/net/mirrors", hang);
  std::string stored;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    Child launcher({(binary_dir() / "vellaquint-launcher-fixture").string()}, e);
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(page_report(launcher, "done", kPageTimeout)) << launcher.output();

    auto load = *page_report(launcher, "call:prefs_load", 0s);
    EXPECT_EQ(load["ok"], true) << load.dump();
    EXPECT_TRUE(load["value"].is_object()) << load.dump();
    EXPECT_EQ(*page_report(launcher, "call:nope", 0s),
              (json{{"ok", false}, {"error", "Command nope not found"}, {"type", "string"}}));
    auto bad = *page_report(launcher, "call:prefs_store", 0s);
    EXPECT_EQ(bad["ok"], false);
    EXPECT_EQ(bad["type"], "string");
    EXPECT_TRUE(bad["error"].get<std::string>().starts_with(
        "invalid args `memoryMb` for command `prefs_store`: "))
        << bad.dump();

    auto storage = *page_report(launcher, "storage", 0s);
    if (run == 0) {
      EXPECT_TRUE(storage["before"].is_null());
      stored = storage["now"];
    } else {
      EXPECT_EQ(storage["before"], stored);
    }
    auto nav = *page_report(launcher, "navigation", 0s);
    EXPECT_EQ(nav["href"], "vellaquint://app/index.html");
    EXPECT_TRUE(launcher.wait_line(
        [](const std::string& l) { return l.find("[window] navigation refused: http://127.0.0.1:65530/outside") != std::string::npos; },
        1s));

    // Close while the mirror list hangs on the network: the process still ends with 0.
    ASSERT_TRUE(page_report(launcher, "pending", kPageTimeout));
    for (int i = 0; i < 200 && api_.count("/api/client/net/mirrors") == 0; ++i)
      std::this_thread::sleep_for(50ms);
    EXPECT_GT(api_.count("/api/client/net/mirrors"), 0u);
    click_close(e);
    EXPECT_EQ(launcher.wait_exit(15s), 0) << launcher.output();
    api_.clear_log();
  }
  // Web data lives in the data folder, private to the user.
  struct stat st {};
  ASSERT_EQ(::stat((home.path() / ".vellaquint" / "webview").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A data folder another user made first, in a folder everyone shares, with an empty local
// storage folder of theirs in it: the start says why, the page runs with its storage in
// memory (the engine then keeps its console to itself, so the page's end is seen by its
// last request), and nothing of the player's lands in their folder.
TEST_F(WindowE2E, PageStorageIsNotKeptInAnotherUsersDataFolder) {
  TempDir base;
  const fs::path theirs = base.path() / ".vellaquint";
  fs::create_directories(theirs / "webview" / "localstorage");
  for (const fs::path& p : {theirs, theirs / "webview", theirs / "webview" / "localstorage"}) {
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(p.c_str(), 0777), 0);
  }
  const auto e = env(base.path(), {"VELLA_DEBUG=1"});
  for (std::size_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Child launcher({(binary_dir() / "vellaquint-launcher-fixture").string()}, e);
    ASSERT_TRUE(launcher.started());
    const std::string said = "[launcher] the data folder " + theirs.string() + " belongs to another user";
    EXPECT_TRUE(launcher.wait_line([&](const std::string& l) { return l.find(said) != std::string::npos; },
                                   kPageTimeout))
        << launcher.output();
    // The page's last step asks for the mirror list.
    EXPECT_TRUE(test::eventually([&] { return api_.count("/api/client/net/mirrors") >= run; }, kPageTimeout))
        << launcher.output();
    click_close(e);
    EXPECT_EQ(launcher.wait_exit(15s), 0) << launcher.output();
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(theirs))
    left.push_back(entry.path().lexically_relative(theirs).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"webview", "webview/localstorage"}));
}

}  // namespace
}  // namespace vella::test::gui
