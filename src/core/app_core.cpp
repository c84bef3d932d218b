#include "core/app_core.hpp"

#include "core/data_folder.hpp"
#include "net/mirror_table.hpp"
#include "net/rest_client.hpp"
#include "system/machine_id.hpp"

#include <system_error>

namespace vella::core {
namespace {

// "Exists" means its metadata can be read: a folder named "prefs.json" counts.
bool exists_any(const std::filesystem::path& p) {
  std::error_code ec;
  const auto st = std::filesystem::status(p, ec);
  return !ec && std::filesystem::exists(st);
}

}  // namespace

AppCore build_app_core(const std::string& api_base, const CoreOptions& options) {
  const std::filesystem::path dir = data_folder();

  AppCore core;
  core.data_problem = ensure_data_folder(dir);
  core.now = options.now ? options.now : system_now();
  core.prefs_path = dir / "prefs.json";
  const std::filesystem::path old_path = dir / "settings.json";
  if (!keeps_nothing(core.data_problem) && !exists_any(core.prefs_path) && exists_any(old_path)) {
    std::error_code ec;
    std::filesystem::rename(old_path, core.prefs_path, ec);
  }

  core.mirror_table = net::build_mirror_state(api_base);
  // Nothing is read from or kept in a folder that is not the player's own.
  if (!keeps_nothing(core.data_problem)) net::load_mirror_cache(core.mirror_table, dir / "mirrors.json");
  core.rest = net::build_rest_client(api_base);
  core.hwid = options.machine_id ? options.machine_id() : sys::compute_machine_id();
  core.last_api_check.reset();
  return core;
}

CoreHandle make_core_handle(AppCore core) { return std::make_shared<Locked<AppCore>>(std::move(core)); }

}  // namespace vella::core
