// The demo account: sign-in and the session check.

#include "demo_data.hpp"

namespace vella::test {

void seed_demo_account(FakeApi& api, const DemoAccount& account) {
  using nlohmann::json;
  const std::string bearer = "Bearer " + account.token;
  api.set_handler("POST", "/api/client/account/sign-in", [account](const RecordedRequest& r) {
    auto body = json::parse(r.body, nullptr, false);
    if (body.is_object() && body.value("username", "") == account.username &&
        body.value("password", "") == account.password) {
      return Reply::json(200, {{"status", "ok"},
                               {"token", account.token},
                               {"username", account.username},
                               {"uuid", account.uuid},
                               {"coins", 250},
                               {"blocked", false},
                               {"rights", json::array()}});
    }
    return Reply::json(401, {{"status", "error"}, {"error", "Invalid username or password"}});
  });
  api.set_handler("GET", "/api/client/account/whoami", [account, bearer](const RecordedRequest& r) {
    if (r.header("authorization") != bearer) return Reply::json(401, {{"error", "unauthorized"}});
    return Reply::json(200, {{"username", account.username}, {"uuid", account.uuid}, {"coins", 250}, {"is_admin", false}});
  });
}

}  // namespace vella::test
