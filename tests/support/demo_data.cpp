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
                {"jvm_extra", "-XX:+UseG1GC"},
                {"guarded", guarded},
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
                                 "neoforge", "magic-1.20", true),
                            pack("winter-event", "Зимний ивент", "Ледяные подземелья и новогодние награды до конца месяца",
                                 "1.20.1", "net.minecraft.client.main.Main", 4096, "event.demo.invalid:25565", nullptr,
                                 "winter-event"),
                        })}};
}

void seed_demo_data(FakeApi& api, const DemoAccount& account) {
  seed_demo_catalog(api, account);
  seed_demo_account(api, account);
  seed_demo_network(api, account);
  seed_demo_update(api, account);
  seed_demo_presence(api, account);
}

}  // namespace vella::test
