// legacy_probe, legacy_transfer, legacy_skip: the older launcher's game folder.

#include "core/app_core.hpp"
#include "core/prefs.hpp"
#include "ipc/commands.hpp"
#include "ipc/dispatch_context.hpp"
#include "upkeep/legacy_move.hpp"
#include "upkeep/legacy_paths.hpp"

#include <fmt/format.h>

namespace vella::ipc {
namespace {

using nlohmann::json;

json text_list(const std::vector<std::string>& v) {
  json out = json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

// Settles the question for good; the error is store_prefs's.
std::expected<void, std::string> mark_import_done(CommandCall& call) {
  auto core = call.ctx.core->lock();
  core::Prefs prefs = core::load_prefs(*core);
  prefs.legacy_import_done = true;
  return core::store_prefs(*core, prefs);
}

}  // namespace

CommandResult cmd_legacy_probe(CommandCall& call) {
  core::Prefs prefs;
  {
    auto core = call.ctx.core->lock();
    prefs = core::load_prefs(*core);
  }
  const auto at = upkeep::legacy_locations();
  if (prefs.legacy_import_done || !at || !upkeep::legacy_game_dir_present(*at)) return json{{"found", false}};
  const auto size = upkeep::measure_tree(at->game_dir);
  if (size.files == 0) return json{{"found", false}};
  return json{{"found", true},
              {"source", upkeep::path_text(at->game_dir)},
              {"dest", upkeep::path_text(std::filesystem::path(prefs.install_root) / "event")},
              {"files", size.files},
              {"bytes", size.bytes}};
}

CommandResult cmd_legacy_transfer(CommandCall& call) {
  const auto at = upkeep::legacy_locations();
  if (!at || !upkeep::legacy_game_dir_present(*at)) return std::unexpected("Папка старого лаунчера не найдена");
  std::string refused;
  const auto dest = upkeep::check_destination(call.args.text("dest"), *at, &refused);
  if (!dest) return std::unexpected(refused);

  const auto errors = upkeep::transfer_legacy_files(call.ctx.app, at->game_dir, *dest);
  if (!errors.empty())
    return std::unexpected(fmt::format("Перенос завершился с ошибками ({}), старые папки не удалены. Первая: {}",
                                       errors.size(), errors.front()));
  const auto removal = upkeep::remove_old_roots(*at, *dest);
  // The files are in place: a preferences file that cannot be written changes nothing.
  (void)mark_import_done(call);
  return json{{"removed", text_list(removal.removed)}, {"failed", text_list(removal.failed)}};
}

CommandResult cmd_legacy_skip(CommandCall& call) {
  auto stored = mark_import_done(call);
  if (!stored) return std::unexpected(stored.error());
  return nullptr;
}

}  // namespace vella::ipc
