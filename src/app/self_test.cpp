#include "app/self_test.hpp"

#include "account/sign_in_reply.hpp"
#include "app/diagnostic_form.hpp"
#include "core/console.hpp"
#include "core/data_folder.hpp"
#include "net/rest_client.hpp"

namespace vella::app {
namespace {

// An account the test servers know; the values can be replaced through the environment.
constexpr const char* kDefaultTestUser = "vqcheck";
constexpr const char* kDefaultTestPassword = "check-12345";

}  // namespace

SelfTestAccount self_test_account_from_env() {
  SelfTestAccount a;
  a.username = core::env_text("VELLA_TEST_USER").value_or(kDefaultTestUser);
  a.password = core::env_text("VELLA_TEST_PASSWORD").value_or(kDefaultTestPassword);
  return a;
}

std::string packs_line_value(const std::expected<json::Value, std::string>& packs) {
  if (packs) return "Ok(" + diagnostic_list(*packs) + ")";
  return "Err(" + quoted_text(packs.error()) + ")";
}

std::string login_line_value(const json::Value& value) {
  // The bearer token is a secret: the console shows that one came, not what it is.
  json::Value shown = value;
  if (shown.is_object()) {
    auto it = shown.find("token");
    if (it != shown.end() && !it->is_null()) *it = "***";
  }
  return diagnostic(shown);
}

void run_self_test(const std::string& api_base) {
  run_self_test(api_base, self_test_account_from_env(), core::CoreOptions{});
}

void run_self_test(const std::string& api_base, const SelfTestAccount& account, const core::CoreOptions& options) {
  core::AppCore core = core::build_app_core(api_base, options);
  // Said before anything else: what the player does next is not kept.
  if (core.data_problem) core::console_out("[launcher] " + core.data_problem->russian());

  core::console_out("");
  core::console_out("[test] Running self-test against backend server...");

  std::expected<json::Value, std::string> packs = std::unexpected(std::string());
  if (auto reply = net::fetch_packs(core.rest, std::nullopt))
    packs = catalog::encode_pack_list(std::move(reply->packs));
  else
    packs = std::unexpected(reply.error());
  core::console_out("[test] Modes: " + packs_line_value(packs));

  json::Value login;
  if (auto reply = account::send_sign_in(core.rest, account.username, account.password, core.hwid)) {
    login = account::encode_sign_in_reply(*reply);
  } else {
    login = json::Value::object();
    login["error"] = reply.error();
    login["status"] = "error";
  }
  core::console_out("[test] Login: " + login_line_value(login));

  core::console_out("[test] Self-test complete successfully!");
}

}  // namespace vella::app
