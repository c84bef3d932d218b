// The launcher's own page in the real window, with the real back end, behind a network
// that is in the way: a sign-in page (hotel or café Wi-Fi) answering every request with
// HTML and 200, and a proxy that asks for a password (407). The player reads what is
// wrong in Russian, and the engine never opens a password dialog of its own over the
// sign-in form.

#include "gui_harness.hpp"
#include "support/fake_api.hpp"
#include "support/raw_server.hpp"

#include <gtest/gtest.h>

namespace vella::test::gui {
namespace {

using nlohmann::json;

constexpr auto kPageTimeout = 90s;

const std::string kIntercepted =
    "Сервер ответил не то, что ожидалось: возможно, сеть требует входа (страница авторизации Wi‑Fi) или прокси. "
    "Откройте любой сайт в браузере, войдите в сеть и попробуйте ещё раз";
const std::string kProxyPassword =
    "Прокси-сервер требует логин и пароль. Укажите их в адресе прокси (так же в https_proxy) и перезапустите "
    "лаунчер:\nhttp_proxy=http://user:password@host:port";

const std::string kPortalPage =
    "<!DOCTYPE html><html><head><title>Гостевой Wi-Fi</title></head>"
    "<body><form method=post>Примите условия, чтобы войти в сеть</form></body></html>";

std::string proxy_refusal() {
  const std::string page = "<html><body>Proxy Authentication Required</body></html>";
  return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"office\"\r\n"
         "Content-Type: text/html\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

class NetworkInTheWay : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start"; }

  std::vector<std::string> env(const json& plan, std::vector<std::string> network) {
    std::vector<std::string> e = {"DISPLAY=" + xvfb_.display(), "APPDATA=" + home_.path().string(),
                                  "VELLA_API_FALLBACKS=", "VELLA_MIRRORS=", "NO_AT_BRIDGE=1", "VELLA_DEBUG=1",
                                  "VELLA_E2E_PLAN=" + plan.dump(),
                                  std::string("VELLA_E2E_DRIVER=") + VELLA_TEST_SOURCE_DIR +
                                      "/tests/gui/fixtures/driver/network-driver.js"};
    e.insert(e.end(), network.begin(), network.end());
    return environment_with(e);
  }

  std::unique_ptr<Child> launch(const json& plan, std::vector<std::string> network) {
    return std::make_unique<Child>(
        std::vector<std::string>{(binary_dir() / "tests" / "vellaquint-launcher-driven").string()},
        env(plan, std::move(network)));
  }

  // The error toast with this text that followed the driver's step `step`.
  static std::function<bool(const std::string&)> toast_line(const std::string& step, const std::string& text) {
    return [step, text](const std::string& l) {
      const auto at = l.find("VELLA-E2E ");
      if (at == std::string::npos) return false;
      const auto j = json::parse(l.substr(at + 10), nullptr, false);
      return !j.is_discarded() && j.value("key", "") == "toast" && j["value"].value("step", "") == step &&
             j["value"].value("text", "") == text && j["value"].value("error", false);
    };
  }

  Xvfb xvfb_;
  TempDir home_;
};

// Every request, the sign-in's and the Telegram hand-off's included, gets the portal's page.
TEST_F(NetworkInTheWay, ASignInPageAnsweringEverythingIsSaidInRussianForPasswordAndTelegram) {
  FakeApi portal;
  for (const char* method : {"GET", "POST"})
    portal.set_prefix_handler(method, "/", [](const RecordedRequest&) {
      return Reply{.body = kPortalPage, .content_type = "text/html; charset=utf-8"};
    });
  auto launcher = launch({{"steps", {"password", "telegram"}}},
                         {"VELLA_API_URL=" + portal.base_url(), "NO_PROXY=127.0.0.1,localhost",
                          "no_proxy=127.0.0.1,localhost", "http_proxy=http://127.0.0.1:9",
                          "https_proxy=http://127.0.0.1:9", "HTTP_PROXY=http://127.0.0.1:9",
                          "HTTPS_PROXY=http://127.0.0.1:9"});
  ASSERT_TRUE(launcher->started());
  for (const char* step : {"password", "telegram"})
    ASSERT_TRUE(launcher->wait_count(toast_line(step, kIntercepted), 0, kPageTimeout)) << step << "\n" << launcher->output();
  EXPECT_EQ(portal.count("/api/client/account/sign-in"), 1u);
  EXPECT_EQ(portal.count("/api/client/account/telegram/begin"), 1u);
  EXPECT_EQ(launcher->count_lines([](const std::string& l) {
              return l.find("VELLA-E2E") != std::string::npos && l.find("error decoding") != std::string::npos;
            }),
            0u)
      << launcher->output();
}

// A proxy that wants a password answers 407 to the launcher's own requests and to the
// engine's (the page's web font, through CONNECT). The sign-in says how to give the
// password; the font falls back as when it cannot be reached; no dialog opens, and what
// the player types stays in the sign-in form.
TEST_F(NetworkInTheWay, AProxyAskingForAPasswordIsSaidAndTheEngineAsksNothing) {
  RawServer proxy;
  proxy.set_reply([](const RawRequest&) { return proxy_refusal(); });
  FakeApi api;  // never reached: every request goes to the proxy
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  auto launcher = launch({{"steps", {"password"}}, {"focusUser", true}, {"stepsAfterUser", "vq"}},
                         {"VELLA_API_URL=" + api.base_url(), "NO_PROXY", "no_proxy", "http_proxy=" + proxy_url,
                          "https_proxy=" + proxy_url, "HTTP_PROXY=" + proxy_url, "HTTPS_PROXY=" + proxy_url});
  ASSERT_TRUE(launcher->started());

  // The engine's request for the font was refused by the proxy, and the page saw it fail.
  ASSERT_TRUE(page_report(*launcher, "font", [](const json& v) { return v == "failed"; }, kPageTimeout))
      << launcher->output();
  const auto requests = proxy.requests();
  EXPECT_TRUE(std::ranges::any_of(requests, [](const RawRequest& r) {
    return r.method == "CONNECT" && r.target == "fonts.googleapis.com:443";
  })) << launcher->output();
  EXPECT_TRUE(launcher->wait_line(
      [](const std::string& l) { return l == "[window] proxy authentication for 127.0.0.1 refused"; },
      5s))
      << launcher->output();

  // One window on the display: the launcher's.
  const auto e = env({}, {});
  auto visible = run_tool({"xdotool", "search", "--onlyvisible", "--name", "."}, e);
  ASSERT_TRUE(visible) << launcher->output();
  auto id = run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Vellaquint Launcher$"}, e);
  ASSERT_TRUE(id);
  EXPECT_EQ(*visible, *id);

  // Typed keys reach the name field.
  ASSERT_TRUE(page_report(*launcher, "form", [](const json& v) { return v["focused"] == "in-user"; }, kPageTimeout))
      << launcher->output();
  ASSERT_TRUE(run_tool({"xdotool", "windowfocus", "--sync", first_line(*id), "type", "--delay", "40", "vq"}, e));
  EXPECT_TRUE(page_report(
      *launcher, "form", [](const json& v) { return v["user"] == "vq" && v["focused"] == "in-user"; }, 30s))
      << launcher->output();

  // The sign-in then went to the proxy, which refused it.
  EXPECT_TRUE(launcher->wait_count(toast_line("password", kProxyPassword), 0, kPageTimeout)) << launcher->output();
  EXPECT_TRUE(std::ranges::any_of(proxy.requests(), [&](const RawRequest& r) {
    return r.method == "POST" && r.target == api.url("/api/client/account/sign-in");
  }));
  EXPECT_TRUE(api.requests().empty());
}

}  // namespace
}  // namespace vella::test::gui
