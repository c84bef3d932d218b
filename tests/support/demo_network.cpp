// The demo download mirrors and the account rights the settings ask for.

#include "demo_data.hpp"

namespace vella::test {

void seed_demo_network(FakeApi& api, const DemoAccount& account) {
  using nlohmann::json;
  api.set_json("GET", "/api/client/net/mirrors", 200, {{"hosts", json::array()}});
  api.set_json("GET", "/api/client/account/rights", 200, {{"rpc_toggle", false}});

  (void)account;
}

const std::vector<DemoMirror>& demo_mirrors() {
  static const std::vector<DemoMirror> mirrors{
      {"Демо-зеркало Рига", "LV", "eu", std::chrono::milliseconds(0)},
      {"Демо-зеркало Сеул (+400 мс на ответ)", "KR", "asia", std::chrono::milliseconds(400)},
  };
  return mirrors;
}

void seed_demo_mirrors(FakeApi& api, const std::vector<FakeApi*>& mirrors) {
  using nlohmann::json;
  json hosts = json::array();
  for (std::size_t i = 0; i < mirrors.size() && i < demo_mirrors().size(); ++i) {
    const DemoMirror& m = demo_mirrors()[i];
    // A mirror answers the release check as the server does: that is how the launcher
    // tells a live mirror.
    seed_demo_update(*mirrors[i], {});
    // A far mirror is slow on every route, the probe's release check included.
    mirrors[i]->set_reply_delay(m.delay);
    hosts.push_back({{"url", mirrors[i]->base_url()}, {"name", m.name}, {"country", m.country}, {"zone", m.zone}});
  }
  api.set_json("GET", "/api/client/net/mirrors", 200,
               {{"primary", {{"name", "Vellaquint"}, {"country", "NL"}}}, {"hosts", hosts}});
}

}  // namespace vella::test
