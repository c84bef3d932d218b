// The launcher's own page in the real window against the demo network: a password
// sign-in, a restart that restores the saved session from the vault, the catalogue on
// the main screen following the demo's live state, and a sign-out that clears the vault.

#include "gui_harness.hpp"
#include "x11/damage_watch.hpp"
#include "support/demo_data.hpp"
#include "support/demo_state.hpp"
#include "support/fake_api.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

namespace vella::test::gui {
namespace {

using nlohmann::json;

constexpr auto kPageTimeout = 90s;

// Waits for a "screen" report for which `pred` holds.
std::optional<json> wait_screen(Child& child, const std::function<bool(const json&)>& pred,
                                std::chrono::milliseconds timeout) {
  return page_report(child, "screen", pred, timeout);
}

json online_counts(const json& s) {
  json out = json::array();
  for (const auto& m : s["modes"]) out.push_back(m["online"]);
  return out;
}

bool main_screen_filled(const json& s) {
  if (s["screen"] != "main" || s["modes"].size() < 3 || s["news"].empty()) return false;
  return std::ranges::all_of(s["modes"], [](const json& m) { return !m["online"].get<std::string>().empty(); });
}

class SessionE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    seed_demo_data(api_);
  }

  std::vector<std::string> env(const json& plan) {
    return environment_with({"DISPLAY=" + xvfb_.display(), "APPDATA=" + home_.path().string(),
                             "VELLA_API_URL=" + api_.base_url(), "VELLA_API_FALLBACKS=", "VELLA_MIRRORS=",
                             "NO_PROXY=127.0.0.1,localhost", "no_proxy=127.0.0.1,localhost",
                             "http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9",
                             "HTTP_PROXY=http://127.0.0.1:9", "HTTPS_PROXY=http://127.0.0.1:9", "NO_AT_BRIDGE=1",
                             "VELLA_DEBUG=1", "VELLA_E2E_PLAN=" + plan.dump(),
                             std::string("VELLA_E2E_DRIVER=") + VELLA_TEST_SOURCE_DIR +
                                 "/tests/gui/fixtures/driver/e2e-driver.js"});
  }

  std::unique_ptr<Child> launch(const json& plan) {
    return std::make_unique<Child>(std::vector<std::string>{(binary_dir() / "tests" / "vellaquint-launcher-driven").string()},
                                   env(plan));
  }

  Xvfb xvfb_;
  FakeApi api_;
  TempDir home_;
  DemoAccount account_;
};

TEST_F(SessionE2E, SignInRestartRestoresTheSessionAndSignOutClearsIt) {
  const fs::path session = home_.path() / ".vellaquint" / "session.json";
  {
    SCOPED_TRACE("first run: password sign-in");
    auto launcher = launch({{"signIn", {{"username", account_.username}, {"password", account_.password}}},
                            {"pollOnFocus", true}});
    ASSERT_TRUE(launcher->started());
    auto shown = wait_screen(*launcher, main_screen_filled, kPageTimeout);
    ASSERT_TRUE(shown) << launcher->output();
    EXPECT_EQ((*shown)["nick"], account_.username);
    EXPECT_GE((*shown)["fresh"].get<int>(), 1) << shown->dump();
    EXPECT_EQ(api_.count("/api/client/account/sign-in"), 1u);

    // The vault holds the session, private to the user.
    for (int i = 0; i < 200 && !fs::exists(session); ++i) std::this_thread::sleep_for(50ms);
    const json stored = json::parse(read_text_file(session), nullptr, false);
    EXPECT_EQ(stored.value("token", ""), account_.token) << read_text_file(session);
    EXPECT_EQ(stored.value("username", ""), account_.username);
    struct stat st {};
    ASSERT_EQ(::stat(session.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The demo's crowd changes at every online poll: a new count redraws the mode list,
    // not the window (the left column is laid out and drawn alone).
    {
      DamageWatch damage(xvfb_.display());
      ASSERT_TRUE(damage.ok());
      json seen = *shown;
      for (int round = 0; round < 2; ++round) {
        auto next = wait_screen(
            *launcher,
            [&](const json& s) {
              return main_screen_filled(s) && s["n"] > seen["n"] && online_counts(s) != online_counts(seen);
            },
            kPageTimeout);
        ASSERT_TRUE(next) << launcher->output();
        seen = *next;
        // The first change only ends the main screen's own opening frames.
        if (round == 0) damage.take();
      }
      ASSERT_TRUE(damage.wait_any(30s)) << "the new count was never drawn";
      const int box_width = seen["modesBox"][0];
      const int box_height = seen["modesBox"][1];
      for (const auto& r : damage.take()) {
        EXPECT_LE(r.width, box_width) << r.x << "," << r.y << " " << r.width << "x" << r.height;
        EXPECT_LE(r.height, box_height) << r.x << "," << r.y << " " << r.width << "x" << r.height;
      }
    }

    // A change of the demo's live state reaches the screen at the next poll.
    {
      auto s = demo_state(api_);
      std::lock_guard lk(s->m);
      s->pack_by_id("classic")->info["name"] = "Классика: новый сезон";
      s->pack_by_id("classic")->revision++;
      s->touch();
    }
    auto renamed = wait_screen(
        *launcher,
        [](const json& s) {
          return s["screen"] == "main" &&
                 std::ranges::any_of(s["modes"], [](const json& m) { return m["name"] == "Классика: новый сезон"; });
        },
        kPageTimeout);
    EXPECT_TRUE(renamed) << launcher->output();
  }
  // Without the web view's own storage the page must take the session from the vault.
  fs::remove_all(home_.path() / ".vellaquint" / "webview");
  api_.clear_log();
  {
    SCOPED_TRACE("second run: restored session, then sign-out");
    auto launcher = launch({{"signOut", true}});
    ASSERT_TRUE(launcher->started());
    auto shown = wait_screen(*launcher, main_screen_filled, kPageTimeout);
    ASSERT_TRUE(shown) << launcher->output();
    EXPECT_EQ((*shown)["nick"], account_.username);
    EXPECT_EQ(api_.count("/api/client/account/sign-in"), 0u);
    const auto checks = api_.requests_to("/api/client/account/whoami");
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(checks[0].header("authorization"), "Bearer " + account_.token);

    auto out = wait_screen(*launcher, [](const json& s) { return s["screen"] == "login"; }, kPageTimeout);
    ASSERT_TRUE(out) << launcher->output();
    for (int i = 0; i < 200 && fs::exists(session); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(session));
  }
}

}  // namespace
}  // namespace vella::test::gui
