// The demo accounts: sign-in by password, code and Telegram, sign-up, the session
// check, profile and block state, and the administrators' routes. The player
// "vqcheck" (password "check-12345") and the administrator "vqadmin" ("admin-12345");
// the bot's one-time code is "123456".

#include "demo_data.hpp"
#include "demo_state.hpp"

#include <algorithm>
#include <atomic>
#include <map>

namespace vella::test {
namespace {

using nlohmann::json;

json sign_in_reply(const DemoUser& u) {
  return {{"status", "ok"},       {"token", u.token},   {"username", u.username}, {"uuid", u.uuid},
          {"coins", u.coins},     {"blocked", false},   {"rights", u.admin ? json::array({"admin"}) : json::array()}};
}

Reply refused(int status, const std::string& error) { return Reply::json(status, {{"status", "error"}, {"error", error}}); }

json body_of(const RecordedRequest& r) {
  auto b = json::parse(r.body, nullptr, false);
  return b.is_object() ? b : json::object();
}

std::string text(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One Telegram hand-off: approved once its link was opened, or on the third wait.
struct Handoff {
  int waits = 0;
  bool opened = false;
};

void seed_admin(FakeApi& api, const std::shared_ptr<DemoState>& state);

}  // namespace

void seed_demo_account(FakeApi& api, const DemoAccount& account) {
  auto state = demo_state(api, account);

  api.set_handler("POST", "/api/client/account/sign-in", [state](const RecordedRequest& r) {
    const json b = body_of(r);
    std::lock_guard lk(state->m);
    DemoUser* u = state->user_by_name(text(b, "username"));
    if (u == nullptr || u->password == "-" || u->password != text(b, "password"))
      return refused(401, "Invalid username or password");
    if (u->banned) return Reply::json(403, {{"error", "Account is banned"}, {"blocked", true}, {"block_reason", u->ban_reason}});
    return Reply::json(200, sign_in_reply(*u));
  });
  api.set_handler("POST", "/api/client/account/code", [state, name = account.username](const RecordedRequest& r) {
    if (text(body_of(r), "code") != "123456") return refused(401, "Invalid or expired code");
    std::lock_guard lk(state->m);
    return Reply::json(200, sign_in_reply(*state->user_by_name(name)));
  });
  api.set_handler("POST", "/api/client/account/sign-up", [state](const RecordedRequest& r) {
    const json b = body_of(r);
    const std::string name = text(b, "username");
    std::lock_guard lk(state->m);
    if (name.size() < 3 || text(b, "password").size() < 6)
      return refused(400, "Username must be 3+ characters and password 6+ characters");
    if (state->user_by_name(name) != nullptr) return refused(409, "Username already taken");
    state->users.push_back({name, text(b, "password"), "demo-token-" + std::to_string(state->users.size() * 7919),
                            "00000000-0000-4000-8000-" + std::to_string(100000000000 + state->users.size()), false, 0,
                            false, ""});
    return Reply::json(200, {{"status", "ok"}, {"message", "Аккаунт создан"}});
  });
  api.set_handler("GET", "/api/client/account/whoami", [state](const RecordedRequest& r) {
    std::lock_guard lk(state->m);
    const DemoUser* u = state->user_by_bearer(r.header("authorization").value_or(""));
    if (u == nullptr || u->banned) return Reply::json(401, {{"error", "unauthorized"}});
    return Reply::json(200, {{"username", u->username}, {"uuid", u->uuid}, {"coins", u->coins}, {"is_admin", u->admin}});
  });
  api.set_handler("GET", "/api/client/account/profile", [](const RecordedRequest&) {
    return Reply::json(200, {{"games_played", 17}, {"hours_played", 46}, {"rank", "Искатель"}});
  });
  api.set_handler("GET", "/api/client/account/block-state", [state](const RecordedRequest& r) {
    std::lock_guard lk(state->m);
    const DemoUser* u = state->user_by_name(r.param("username").value_or(""));
    return Reply::json(200, {{"blocked", u != nullptr && u->banned},
                             {"block_reason", u != nullptr && u->banned ? json(u->ban_reason) : json(nullptr)}});
  });

  // Telegram: the deep link points back at this server, so opening it approves.
  auto handoffs = std::make_shared<std::map<std::string, Handoff>>();
  auto counter = std::make_shared<std::atomic<int>>(0);
  api.set_handler("POST", "/api/client/account/telegram/begin",
                  [state, handoffs, counter, base = api.base_url()](const RecordedRequest&) {
                    const std::string session = "tg-demo-" + std::to_string(++*counter);
                    std::lock_guard lk(state->m);
                    (*handoffs)[session] = {};
                    return Reply::json(200, {{"session_token", session},
                                             {"deep_link", base + "/demo/telegram?session=" + session},
                                             {"expires_in", 180}});
                  });
  api.set_handler("GET", "/demo/telegram", [state, handoffs](const RecordedRequest& r) {
    std::lock_guard lk(state->m);
    auto it = handoffs->find(r.param("session").value_or(""));
    if (it != handoffs->end()) it->second.opened = true;
    Reply page;
    page.content_type = "text/html; charset=utf-8";
    page.body = "<!doctype html><meta charset=utf-8><title>Vellaquint</title>"
                "<p>Вход в лаунчер Vellaquint подтверждён. Вернитесь в лаунчер.</p>";
    return page;
  });
  api.set_handler("GET", "/api/client/account/telegram/wait",
                  [state, handoffs, name = account.username](const RecordedRequest& r) {
                    std::lock_guard lk(state->m);
                    auto it = handoffs->find(r.param("session_token").value_or(""));
                    if (it == handoffs->end()) return Reply::json(200, {{"state", "EXPIRED"}});
                    if (!it->second.opened && ++it->second.waits < 3) return Reply::json(200, {{"state", "PENDING"}});
                    handoffs->erase(it);
                    const DemoUser& u = *state->user_by_name(name);
                    json reply = sign_in_reply(u);
                    reply["state"] = "APPROVED";
                    reply["is_admin"] = u.admin;
                    return Reply::json(200, reply);
                  });

  seed_admin(api, state);
}

namespace {

// The administrators' group: every route asks for an administrator's token.
void seed_admin(FakeApi& api, const std::shared_ptr<DemoState>& state) {
  const std::string prefix = "/api/client/admin/";
  auto route = [state, prefix](const std::string& method) {
    return [state, prefix, method](const RecordedRequest& r) -> Reply {
      std::lock_guard lk(state->m);
      const DemoUser* who = state->user_by_bearer(r.header("authorization").value_or(""));
      if (who == nullptr) return refused(401, "unauthorized");
      if (!who->admin) return refused(403, "Недостаточно прав");
      const std::string path = r.path.substr(prefix.size());
      const json b = body_of(r);
      auto& s = *state;

      if (method == "GET" && path == "overview") {
        int active = 0;
        for (const auto& p : s.packs) active += p.active ? 1 : 0;
        return Reply::json(200, {{"users", s.users.size()}, {"modes", s.packs.size()}, {"modes_active", active}});
      }
      if (method == "GET" && path == "packs") {
        json rows = json::array();
        for (const auto& p : s.packs) {
          const auto& i = p.info;
          rows.push_back({{"id", i["id"]},
                          {"name", i["name"]},
                          {"modloader", i["loader_kind"].is_string() ? i["loader_kind"] : json("vanilla")},
                          {"game_version", i["mc_version"]},
                          {"files_count", p.files},
                          {"is_active", p.active}});
        }
        return Reply::json(200, {{"modes", rows}});
      }
      if (path == "packs/sync-all" && method == "POST") {
        for (auto& p : s.packs) ++p.revision;
        s.touch();
        return Reply::json(200, {{"status", "ok"}, {"message", "Переиндексация всех режимов запущена"}});
      }
      if (path.starts_with("packs/")) {
        std::string id = path.substr(6);
        const bool sync = id.ends_with("/sync");
        if (sync) id.resize(id.size() - 5);
        DemoPack* p = s.pack_by_id(id);
        if (p == nullptr) return refused(404, "Режим не найден");
        if (sync && method == "POST") {
          ++p->revision;
          s.touch();
          return Reply::json(200, {{"status", "ok"},
                                   {"message", "Режим «" + p->info.value("name", "") + "» переиндексирован: " +
                                                   std::to_string(p->files) + " файлов"}});
        }
        if (!sync && method == "PUT") {
          if (b.contains("name") && b["name"].is_string() && !b["name"].get<std::string>().empty())
            p->info["name"] = b["name"];
          if (b.contains("is_active") && b["is_active"].is_boolean()) p->active = b["is_active"].get<bool>();
          ++p->revision;
          s.touch();
          return Reply::json(200, {{"status", "ok"}});
        }
      }
      if (path == "news" && method == "GET") {
        // Newest first, as the catalogue shows them.
        json list = json::array();
        for (const DemoNews* n : s.news_newest_first())
          list.push_back({{"id", n->id},
                          {"title", n->title},
                          {"content", n->content},
                          {"mode_id", n->pack_id},
                          {"created_at", iso_utc(n->created)},
                          {"author", n->author}});
        return Reply::json(200, {{"news", list}});
      }
      if (path == "news" && method == "POST") {
        if (text(b, "title").empty()) return refused(400, "Заголовок не может быть пустым");
        s.news.push_back({s.next_news_id++, text(b, "title"), text(b, "content"), text(b, "mode_id"), who->username,
                          std::chrono::system_clock::now()});
        s.touch();
        return Reply::json(200, {{"status", "ok"}, {"id", s.next_news_id - 1}});
      }
      if (path.starts_with("news/") && (method == "PUT" || method == "DELETE")) {
        const std::string id = path.substr(5);
        auto it = std::ranges::find_if(s.news, [&](const DemoNews& n) { return std::to_string(n.id) == id; });
        if (it == s.news.end()) return refused(404, "Новость не найдена");
        if (method == "DELETE") {
          s.news.erase(it);
        } else {
          it->title = text(b, "title");
          it->content = text(b, "content");
          it->pack_id = text(b, "mode_id");
        }
        s.touch();
        return Reply::json(200, {{"status", "ok"}});
      }
      if (path == "users" && method == "GET") {
        json rows = json::array();
        for (const auto& u : s.users)
          rows.push_back({{"username", u.username},
                          {"uuid", u.uuid},
                          {"is_banned", u.banned},
                          {"ban_reason", u.banned ? json(u.ban_reason) : json(nullptr)}});
        return Reply::json(200, {{"users", rows}});
      }
      if ((path == "ban" || path == "unban") && method == "POST") {
        DemoUser* u = s.user_by_name(text(b, "username"));
        if (u == nullptr) return refused(404, "Игрок не найден");
        if (u == who) return refused(400, "Нельзя заблокировать себя");
        u->banned = path == "ban";
        u->ban_reason = u->banned ? text(b, "reason") : "";
        return Reply::json(200, {{"status", "ok"}});
      }
      return refused(404, "not found");
    };
  };
  for (const char* m : {"GET", "PUT", "POST", "DELETE"}) api.set_prefix_handler(m, prefix, route(m));
}

}  // namespace
}  // namespace vella::test
