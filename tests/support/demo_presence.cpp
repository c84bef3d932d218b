// The demo presence configuration.

#include "demo_data.hpp"

namespace vella::test {

void seed_demo_presence(FakeApi& api, const DemoAccount& account) {
  using nlohmann::json;
  (void)account;
  api.set_json("GET", "/api/client/app/presence", 200,
               json{{"enabled", true},
                    {"large_image", "large"},
                    {"large_text", "Vellaquint (demo)"},
                    {"small_image", "small"},
                    {"small_text", "Vellaquint"},
                    {"scopes",
                     {{"login", {{"details", "Vellaquint"}, {"state", "Авторизуется"}}},
                      {"menu", {{"details", "Vellaquint"}, {"state", "%username% выбирает режим"}}},
                      {"game", {{"details", "Режим: %mode%"}, {"state", "%username% в игре"}}}}},
                    {"buttons",
                     {{{"label", "Сайт сети"}, {"url", "https://vellaquint.example"}},
                      {{"label", "Discord"}, {"url", "https://discord.example/vellaquint"}, {"scopes", {"game"}}}}}});
}

}  // namespace vella::test
