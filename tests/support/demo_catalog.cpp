// The demo catalogue: modes, online counts, news and the live state.

#include "demo_data.hpp"

namespace vella::test {

void seed_demo_catalog(FakeApi& api, const DemoAccount& account) {
  using nlohmann::json;
  api.set_json("GET", "/api/client/catalog/packs", 200, demo_packs_reply());
  api.set_json("GET", "/api/client/catalog/online", 200,
               json::array({{{"pack_id", "classic"}, {"players", 37}, {"max", 200}, {"online", true}},
                            {{"pack_id", "techno"}, {"players", 112}, {"max", 150}, {"online", true}},
                            {{"pack_id", "magic"}, {"players", 0}, {"max", 100}, {"online", false}}}));
  api.set_json("GET", "/api/client/catalog/news", 200,
               {{"news", json::array({{{"title", "Открытие сезона"},
                                       {"content", "Новый сезон на «Техно» начинается в пятницу."},
                                       {"author", "Команда Vellaquint"},
                                       {"created_at", "2026-12-01T18:00:00Z"},
                                       {"pack_id", "techno"}},
                                      {{"title", "Обновление лаунчера"},
                                       {"content", "Зеркала загрузки теперь выбираются автоматически."},
                                       {"author", "Команда Vellaquint"},
                                       {"created_at", "2026-11-20T12:00:00Z"},
                                       {"pack_id", nullptr}}})}});
  api.set_handler("GET", "/api/client/catalog/state", [bearer = "Bearer " + account.token](const RecordedRequest& r) {
    if (r.header("authorization") != bearer) return Reply::json(401, {{"unauthorized", true}});
    const std::string etag = "\"demo-1\"";
    if (r.header("if-none-match") == etag) {
      Reply not_modified;
      not_modified.status = 304;
      return not_modified;
    }
    Reply rep = Reply::json(200, {{"blocked", false},
                                  {"pack_index", {{"classic", 3}, {"techno", 7}, {"magic", 2}}}});
    rep.headers.emplace_back("ETag", etag);
    return rep;
  });
}

}  // namespace vella::test
