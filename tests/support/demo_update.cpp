// The demo release check: the demo network publishes no launcher build, so the
// launcher is offered nothing and goes on with its start-up. The record names its
// platform, as the network's does, which is what the mirror probe looks for.

#include "demo_data.hpp"

namespace vella::test {

void seed_demo_update(FakeApi& api, const DemoAccount& account) {
  using nlohmann::json;
  (void)account;
  api.set_json("GET", "/api/client/app/release", 200, {{"platform", "linux-x64"}, {"sha256", nullptr}, {"sig", nullptr}, {"file", nullptr}});
}

}  // namespace vella::test
