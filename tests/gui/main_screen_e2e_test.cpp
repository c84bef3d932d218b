// The launcher's own page in the real window with the real back end, as a player meets it:
// a saved session started while the API's address does not answer gets its modes once it
// does, without a restart; Settings keeps the keyboard (real key presses) and gives it
// back; at the desktop's text scale the page fits the window without scrolling.

#include "gui_harness.hpp"
#include "support/demo_data.hpp"
#include "support/fake_api.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace vella::test::gui {
namespace {

using nlohmann::json;

constexpr auto kPageTimeout = 90s;

std::vector<std::string> launcher_env(const std::string& display, const fs::path& appdata,
                                      const std::string& api_url, const json& plan,
                                      std::vector<std::string> extra = {}) {
  std::vector<std::string> e = {
      "DISPLAY=" + display, "APPDATA=" + appdata.string(), "VELLA_API_URL=" + api_url,
      "VELLA_API_FALLBACKS=", "VELLA_MIRRORS=", "NO_PROXY=127.0.0.1,localhost", "no_proxy=127.0.0.1,localhost",
      "http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9", "HTTP_PROXY=http://127.0.0.1:9",
      "HTTPS_PROXY=http://127.0.0.1:9", "NO_AT_BRIDGE=1", "VELLA_DEBUG=1", "VELLA_E2E_PLAN=" + plan.dump(),
      std::string("VELLA_E2E_DRIVER=") + VELLA_TEST_SOURCE_DIR + "/tests/gui/fixtures/driver/e2e-driver.js"};
  e.insert(e.end(), extra.begin(), extra.end());
  return environment_with(e);
}

std::unique_ptr<Child> launch(const std::vector<std::string>& env) {
  return std::make_unique<Child>(
      std::vector<std::string>{(binary_dir() / "tests" / "vellaquint-launcher-driven").string()}, env);
}

// The session a player signed in with earlier, as the vault keeps it.
void save_session(const fs::path& appdata, const DemoAccount& account) {
  const fs::path dir = appdata / ".vellaquint";
  fs::create_directories(dir);
  std::ofstream(dir / "session.json") << json{{"username", account.username}, {"uuid", account.uuid},
                                              {"token", account.token}, {"coins", 0}, {"is_admin", false}}
                                             .dump();
  fs::permissions(dir / "session.json", fs::perms::owner_read | fs::perms::owner_write);
}

std::optional<std::string> window_id(const std::vector<std::string>& env) {
  auto id = run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vellaquint Launcher$"}, env, 60s);
  if (!id) return std::nullopt;
  return id->substr(0, id->find('\n'));
}

TEST(MainScreenE2E, SavedSessionStartedOfflineGetsItsModesOnceTheServerAnswers) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  TempDir home;
  DemoAccount account;
  save_session(home.path(), account);
  // A loopback port that nothing listens on yet.
  int port = 0;
  {
    FakeApi probe;
    port = probe.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  // The page polls the live state whenever its window gains focus: the driver focuses it
  // every second, in place of the 30 s timer.
  auto launcher = launch(launcher_env(xvfb.display(), home.path(), url, {{"pollOnFocus", true}}));
  ASSERT_TRUE(launcher->started());

  auto offline = page_report(
      *launcher, "screen",
      [](const json& s) { return s["screen"] == "main" && s["newsNote"] == "Не удалось загрузить новости"; },
      kPageTimeout);
  ASSERT_TRUE(offline) << launcher->output();
  EXPECT_EQ((*offline)["nick"], account.username);
  EXPECT_TRUE((*offline)["modes"].empty());
  EXPECT_EQ((*offline)["play"], false);

  FakeApi api(port);
  if (api.port() != port) GTEST_SKIP() << "the closed port was taken meanwhile";
  seed_demo_data(api, account);
  auto online = page_report(
      *launcher, "screen",
      [](const json& s) {
        return s["screen"] == "main" && s["modes"].size() >= 3 && !s["news"].empty() && s["play"] == true &&
               s["newsNote"] == "";
      },
      150s);
  ASSERT_TRUE(online) << launcher->output();
  EXPECT_EQ((*online)["nick"], account.username);
  // No restart and no new sign-in: the saved session carried on.
  EXPECT_EQ(api.count("/api/client/account/sign-in"), 0u);
}

// Reads the driver's reports of the keys released so far.
class Keys {
 public:
  explicit Keys(Child& c) : child_(c) {}
  // Presses `key` in the focused window and waits for the page's report of it.
  std::optional<json> press(const std::vector<std::string>& env, const std::string& win, const std::string& key) {
    const int want = ++n_;
    if (!run_tool({"xdotool", "windowfocus", "--sync", win, "key", "--clearmodifiers", key}, env)) return std::nullopt;
    return page_report(child_, "key", [want](const json& k) { return k["n"] == want; }, 30s);
  }

 private:
  Child& child_;
  int n_ = 0;
};

TEST(MainScreenE2E, SettingsKeepsTheKeyboardAndGivesItBack) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  TempDir home;
  FakeApi api;
  DemoAccount account;
  seed_demo_data(api, account);
  save_session(home.path(), account);
  const auto env = launcher_env(xvfb.display(), home.path(), api.base_url(), {{"focus", "btn-settings"}});
  auto launcher = launch(env);
  ASSERT_TRUE(launcher->started());
  auto ready = page_report(*launcher, "focused", kPageTimeout);
  ASSERT_TRUE(ready) << launcher->output();
  ASSERT_EQ((*ready)["focus"], "btn-settings");
  auto win = window_id(env);
  ASSERT_TRUE(win);
  Keys keys(*launcher);

  auto opened = keys.press(env, *win, "Return");
  ASSERT_TRUE(opened) << launcher->output();
  ASSERT_EQ((*opened)["open"], json::array({"modal-settings"})) << opened->dump();
  EXPECT_EQ((*opened)["dialog"], "modal-settings") << "the focus starts inside: " << opened->dump();

  for (const std::string key : {"Tab", "shift+Tab"}) {
    for (int i = 1; i <= 12; ++i) {
      auto k = keys.press(env, *win, key);
      ASSERT_TRUE(k) << launcher->output();
      EXPECT_EQ((*k)["dialog"], "modal-settings") << key << " #" << i << ": " << k->dump();
      EXPECT_EQ((*k)["shown"], true) << key << " #" << i << ": " << k->dump();
    }
  }

  // To «Отмена» by Tab, then Enter closes the dialog.
  std::optional<json> at;
  for (int i = 0; i < 30 && !(at && (*at)["focus"] == "set-cancel"); ++i) at = keys.press(env, *win, "Tab");
  ASSERT_TRUE(at && (*at)["focus"] == "set-cancel") << launcher->output();
  auto closed = keys.press(env, *win, "Return");
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["open"], json::array()) << closed->dump();
  EXPECT_EQ((*closed)["focus"], "btn-settings") << "the focus goes back to the opener: " << closed->dump();
  auto next = keys.press(env, *win, "Tab");
  ASSERT_TRUE(next);
  EXPECT_NE((*next)["focus"], "body") << next->dump();
  EXPECT_EQ((*next)["shown"], true) << next->dump();
}

struct Scale {
  int gdk_scale;
  std::string dpi_scale;
};

class TextScaleE2E : public ::testing::TestWithParam<Scale> {};

// The page keeps its own zoom at 1 whatever the desktop's text scale: it fits the window,
// nothing scrolls, and the sign-in and Play buttons are in view.
TEST_P(TextScaleE2E, PageFitsTheWindowWithoutScrolling) {
  const Scale scale = GetParam();
  Xvfb xvfb("3840x2160x24");
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  TempDir home;
  FakeApi api;
  DemoAccount account;
  seed_demo_data(api, account);
  const json plan = {{"layout", true}, {"signIn", {{"username", account.username}, {"password", account.password}}}};
  auto launcher = launch(launcher_env(xvfb.display(), home.path(), api.base_url(), plan,
                                      {"GDK_SCALE=" + std::to_string(scale.gdk_scale),
                                       "GDK_DPI_SCALE=" + scale.dpi_scale}));
  ASSERT_TRUE(launcher->started());

  auto check = [&](const std::string& screen, const std::string& button) {
    SCOPED_TRACE(screen);
    auto l = page_report(
        *launcher, "layout",
        [&](const json& v) { return v["screen"] == screen && v[button].is_array(); }, kPageTimeout);
    ASSERT_TRUE(l) << launcher->output();
    const json& v = *l;
    EXPECT_EQ(v["fontSize"], "16px") << v.dump();
    // The window's own logical size: the page is not zoomed into a narrow column.
    EXPECT_EQ(v["inner"], json::array({1280, 720})) << v.dump();
    EXPECT_EQ(v["scrollHeight"], v["clientHeight"]) << v.dump();
    EXPECT_EQ(v["scrollWidth"], v["clientWidth"]) << v.dump();
    const json& r = v[button];
    EXPECT_GE(r[0].get<int>(), 0) << v.dump();
    EXPECT_GE(r[1].get<int>(), 0) << v.dump();
    EXPECT_LE(r[2].get<int>(), v["inner"][0].get<int>()) << v.dump();
    EXPECT_LE(r[3].get<int>(), v["inner"][1].get<int>()) << v.dump();
  };
  check("login", "login");
  check("main", "play");
}

INSTANTIATE_TEST_SUITE_P(DesktopScales, TextScaleE2E,
                         ::testing::Values(Scale{1, "1.25"}, Scale{1, "1.5"}, Scale{2, "1.5"}),
                         [](const ::testing::TestParamInfo<Scale>& p) {
                           std::string dpi = p.param.dpi_scale;
                           std::ranges::replace(dpi, '.', '_');
                           return "Scale" + std::to_string(p.param.gdk_scale) + "Text" + dpi;
                         });

}  // namespace
}  // namespace vella::test::gui
