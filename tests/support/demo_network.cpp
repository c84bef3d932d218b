// The demo download mirrors and the account rights the settings ask for.

#include "demo_data.hpp"

namespace vella::test {

void seed_demo_network(FakeApi& api, const DemoAccount& account) {
  using nlohmann::json;
  api.set_json("GET", "/api/client/net/mirrors", 200, {{"hosts", json::array()}});
  api.set_json("GET", "/api/client/account/rights", 200, {{"rpc_toggle", false}});

  (void)account;
}

}  // namespace vella::test
