#include "demo_data.hpp"

namespace vella::test {

nlohmann::json demo_packs_reply() {
  using nlohmann::json;
  auto pack = [](const char* id, const char* name, const char* desc, const char* mc, const char* entry,
                 std::uint32_t mem, const char* host, json loader, json folder, bool guarded = false) {
    return json{{"id", id},
                {"name", name},
                {"description", desc},
                {"mc_version", mc},
                {"entry_class", entry},
                {"memory_hint_mb", mem},
                {"join_host", host},
                {"jvm_extra", "-Dfile.encoding=UTF-8"},
                {"guarded", guarded},
                {"loader_kind", loader},
                {"access_kind", "public"},
                {"pack_folder", folder},
                {"checked_paths", json::array({"mods", "config"})},
                {"forced_paths", json::array({"mods"})}};
  };
  // Every demo mode runs the demo game (a stand-in of ours, see demo/game); "arena" runs
  // its crashing twin, so the crash dialog can be seen too.
  constexpr const char* kGame = "net.vellaquint.demo.DemoGame";
  return json{{"status", "ok"},
              {"packs", json::array({
                            pack("classic", "Классика", "Выживание с набором лёгких модов; миникарта и шейдеры — по выбору",
                                 "1.20.1", kGame, 4096, "classic.demo.invalid:25565", "fabric", nullptr),
                            pack("techno", "Техно", "Индустриальная сборка с автоматизацией", "1.20.1", kGame, 6144,
                                 "techno.demo.invalid:25565", "forge", "techno"),
                            pack("magic", "Магия", "Заклинания, подземелья и боссы", "1.20.1", kGame, 8192,
                                 "magic.demo.invalid:25565", "neoforge", "magic-1.20", true),
                            pack("winter-event", "Зимний ивент", "Ледяные подземелья и новогодние награды до конца месяца",
                                 "1.20.1", kGame, 4096, "event.demo.invalid:25565", "fabric", "winter-event"),
                            pack("arena", "Арена", "Бои на выбывание; в демо игра падает при входе и оставляет отчёт",
                                 "1.20.1", "net.vellaquint.demo.CrashingGame", 2048, "arena.demo.invalid:25565",
                                 "fabric", "arena"),
                        })}};
}

void seed_demo_data(FakeApi& api, const DemoAccount& account) {
  seed_demo_catalog(api, account);
  seed_demo_account(api, account);
  seed_demo_network(api, account);
  seed_demo_update(api, account);
  seed_demo_presence(api, account);
  seed_demo_skins(api, account);
}

}  // namespace vella::test
