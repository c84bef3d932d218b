// The demo presence configuration.

#include "demo_data.hpp"

namespace vella::test {

void seed_demo_presence(FakeApi& api, const DemoAccount& account) {
  using nlohmann::json;
  (void)api;
  (void)account;
}

}  // namespace vella::test
