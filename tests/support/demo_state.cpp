#include "demo_state.hpp"

#include <algorithm>
#include <ctime>
#include <map>

namespace vella::test {
namespace {

using namespace std::chrono;

std::shared_ptr<DemoState> make_state(const DemoAccount& account) {
  auto s = std::make_shared<DemoState>();
  s->users = {
      {account.username, account.password, account.token, account.uuid, false, 250, false, ""},
      {"vqadmin", "admin-12345", "demo-admin-token-2b8e", "9d0e1f2a-3b4c-4d5e-8f60-718293a4b5c6", true, 1200, false, ""},
      {"griefer42", "-", "-", "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3", false, 0, true, "Гриферство на «Классике»"},
      {"lena_builds", "-", "-", "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9", false, 40, false, ""},
  };
  const nlohmann::json reply = demo_packs_reply();
  const int files[] = {412, 1893, 2476, 967, 86};
  int i = 0;
  for (const auto& p : reply["packs"]) s->packs.push_back({p, true, files[i++ % 5], 1});
  const auto now = system_clock::now();
  auto add = [&](std::string title, std::string content, std::string pack, hours age) {
    s->news.push_back({s->next_news_id++, std::move(title), std::move(content), std::move(pack), "Команда Vellaquint",
                       now - age});
  };
  add("Зимний ивент открыт", "До конца месяца на «Зимнем ивенте» — ледяные подземелья и новогодние награды.",
      "winter-event", hours(2));
  add("Открытие сезона", "Новый сезон на «Техно» начинается в пятницу: вайп, новые моды и ярмарка.", "techno", hours(30));
  add("Обновление лаунчера", "Зеркала загрузки теперь выбираются автоматически, а сессия переживает перезапуск.", "",
      hours(24 * 5));
  add("Арена на «Классике»", "Еженедельный турнир PvP каждую субботу в 19:00 по Москве.", "classic", hours(6));
  add("Карта «Классики» обновлена", "Новые биомы за пределами спавна: исследуйте до вайпа.", "classic", hours(24 * 9));
  add("Босс-рейды в «Магии»", "Гильдии собирают отряды: первый рейд — в это воскресенье.", "magic", hours(20));
  return s;
}

}  // namespace

DemoUser* DemoState::user_by_bearer(std::string_view header) {
  if (!header.starts_with("Bearer ")) return nullptr;
  header.remove_prefix(7);
  for (auto& u : users)
    if (u.token != "-" && u.token == header) return &u;
  return nullptr;
}

DemoUser* DemoState::user_by_name(std::string_view name) {
  for (auto& u : users)
    if (u.username == name) return &u;
  return nullptr;
}

DemoPack* DemoState::pack_by_id(std::string_view id) {
  for (auto& p : packs)
    if (p.info.value("id", "") == id) return &p;
  return nullptr;
}

std::vector<const DemoNews*> DemoState::news_newest_first() const {
  std::vector<const DemoNews*> out;
  for (const auto& n : news) out.push_back(&n);
  std::ranges::stable_sort(out, std::ranges::greater{}, &DemoNews::created);
  return out;
}

std::shared_ptr<DemoState> demo_state(FakeApi& api, const DemoAccount& account) {
  // Weak entries: a state lives as long as the routes that captured it.
  static std::mutex m;
  static std::map<FakeApi*, std::weak_ptr<DemoState>> states;
  std::lock_guard lk(m);
  if (auto s = states[&api].lock()) return s;
  auto s = make_state(account);
  states[&api] = s;
  return s;
}

std::string iso_utc(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace vella::test
