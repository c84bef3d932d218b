// The demo catalogue: modes, online counts that move between polls, news per mode
// with recent dates, the live state with its ETag, and the blocked list.

#include "demo_data.hpp"
#include "demo_state.hpp"

#include <algorithm>
#include <map>
#include <random>

namespace vella::test {

void seed_demo_catalog(FakeApi& api, const DemoAccount& account) {
  using nlohmann::json;
  auto state = demo_state(api, account);

  api.set_handler("GET", "/api/client/catalog/packs", [state](const RecordedRequest&) {
    std::lock_guard lk(state->m);
    json packs = json::array();
    for (const auto& p : state->packs)
      if (p.active) packs.push_back(p.info);
    return Reply::json(200, {{"status", "ok"}, {"packs", packs}});
  });

  struct Crowd {
    std::mt19937 rng{20261213};
    std::vector<std::pair<std::string, int>> players;
  };
  auto crowd = std::make_shared<Crowd>();
  api.set_handler("GET", "/api/client/catalog/online", [state, crowd](const RecordedRequest&) {
    std::lock_guard lk(state->m);
    static const std::map<std::string, std::pair<int, int>> kSize = {
        {"classic", {37, 200}}, {"techno", {112, 150}}, {"magic", {54, 100}}, {"winter-event", {180, 250}}};
    json out = json::array();
    for (const auto& p : state->packs) {
      const std::string id = p.info.value("id", "");
      const auto size = kSize.contains(id) ? kSize.at(id) : std::pair{10, 50};
      auto it = std::ranges::find(crowd->players, id, &std::pair<std::string, int>::first);
      if (it == crowd->players.end()) it = crowd->players.insert(crowd->players.end(), {id, size.first});
      // A small random walk, so each poll shows a slightly different crowd.
      it->second = std::clamp(it->second + static_cast<int>(crowd->rng() % 7) - 3, 0, size.second);
      out.push_back({{"pack_id", id}, {"online", p.active}, {"players", it->second}, {"max", size.second}});
    }
    return Reply::json(200, out);
  });

  api.set_handler("GET", "/api/client/catalog/news", [state](const RecordedRequest& r) {
    const std::string pack = r.param("pack").value_or("");
    std::lock_guard lk(state->m);
    json list = json::array();
    for (const DemoNews* n : state->news_newest_first())
      if (pack.empty() || n->pack_id.empty() || n->pack_id == pack)
        list.push_back({{"id", n->id},
                        {"title", n->title},
                        {"content", n->content},
                        {"author", n->author},
                        {"created_at", iso_utc(n->created)},
                        {"pack_id", n->pack_id.empty() ? json(nullptr) : json(n->pack_id)}});
    return Reply::json(200, {{"news", list}});
  });

  api.set_handler("GET", "/api/client/catalog/state", [state](const RecordedRequest& r) {
    std::lock_guard lk(state->m);
    const DemoUser* user = state->user_by_bearer(r.header("authorization").value_or(""));
    if (user == nullptr) return Reply::json(401, {{"error", "unauthorized"}});
    const std::string etag = state->etag();
    if (r.header("if-none-match") == etag) return Reply{.status = 304, .content_type = ""};
    json index = json::object();
    for (const auto& p : state->packs)
      if (p.active) index[p.info.value("id", "")] = p.revision;
    Reply rep = Reply::json(200, {{"blocked", user->banned}, {"pack_index", index}});
    rep.headers.emplace_back("ETag", etag);
    return rep;
  });

  api.set_handler("GET", "/api/client/catalog/blocked", [state](const RecordedRequest& r) {
    const std::string name = r.param("username").value_or("");
    std::lock_guard lk(state->m);
    json bans = json::array();
    if (const DemoUser* u = state->user_by_name(name); u && u->banned)
      bans.push_back({{"scope", "network"}, {"reason", u->ban_reason}});
    return Reply::json(200, {{"username", name}, {"bans", bans}});
  });
}

}  // namespace vella::test
