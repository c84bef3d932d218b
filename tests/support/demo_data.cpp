#include "demo_data.hpp"

namespace vella::test {

nlohmann::json demo_packs_reply() {
  using nlohmann::json;
  auto pack = [](const char* id, const char* name, const char* desc, const char* mc, const char* entry,
                 std::uint32_t mem, const char* host, json loader, json folder) {
    return json{{"id", id},
                {"name", name},
                {"description", desc},
                {"mc_version", mc},
                {"entry_class", entry},
                {"memory_hint_mb", mem},
                {"join_host", host},
                {"jvm_extra", "-XX:+UseG1GC"},
                {"guarded", false},
                {"loader_kind", loader},
                {"access_kind", "public"},
                {"pack_folder", folder},
                {"checked_paths", json::array({"mods", "config"})},
                {"forced_paths", json::array({"mods"})}};
  };
  return json{{"status", "ok"},
              {"packs", json::array({
                            pack("classic", "Классика", "Выживание без модов", "1.20.1", "net.minecraft.client.main.Main",
                                 4096, "classic.demo.invalid:25565", nullptr, nullptr),
                            pack("techno", "Техно", "Индустриальная сборка с автоматизацией", "1.19.2",
                                 "cpw.mods.bootstraplauncher.BootstrapLauncher", 6144, "techno.demo.invalid:25565",
                                 "forge", "techno"),
                            pack("magic", "Магия", "Заклинания, подземелья и боссы", "1.20.1",
                                 "cpw.mods.bootstraplauncher.BootstrapLauncher", 8192, "magic.demo.invalid:25565",
                                 "neoforge", "magic-1.20"),
                        })}};
}

void seed_demo_data(FakeApi& api, const DemoAccount& account) {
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
  api.set_json("GET", "/api/client/net/mirrors", 200, {{"hosts", json::array()}});
  api.set_json("GET", "/api/client/account/rights", 200, {{"rpc_toggle", false}});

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
  api.set_handler("GET", "/api/client/catalog/state", [bearer](const RecordedRequest& r) {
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
