#pragma once
// The launcher core: the one record of back-end state the commands share. In window
// mode it lives behind a fair lock in a shared handle; helpers that run under the lock
// take `AppCore&` from the guard, never the handle, so nothing locks twice.

#include "core/clock.hpp"
#include "core/data_folder.hpp"
#include "core/fifo_lock.hpp"
#include "core/net_state.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vella::core {

struct AppCore {
  RestClient rest;
  MirrorState mirror_table;
  std::string hwid;
  // The data folder is the folder of this path; "session.json" lies beside it.
  std::filesystem::path prefs_path;
  // Why the data folder could not keep the player's files when the core was built; the
  // page is told at its start.
  std::optional<DataFolderProblem> data_problem;
  // Written only by recheck_api_base.
  std::optional<MonoTime> last_api_check;
  // Monotonic time source for the interval rules (20 s, 300 s, 600 s); tests replace it.
  NowFn now = system_now();

  std::filesystem::path data_dir() const { return prefs_path.parent_path(); }
  std::filesystem::path session_path() const { return data_dir() / "session.json"; }
};

using CoreHandle = std::shared_ptr<Locked<AppCore>>;
using CoreGuard = Guard<AppCore>;

// What build_app_core needs besides the API base; tests replace the pieces.
struct CoreOptions {
  // Computes the machine identifier; default: the machine's own.
  std::function<std::string()> machine_id;
  NowFn now = system_now();
};

// Data folder (created, 0700), old "settings.json" migrated to "prefs.json", mirror
// table with its cache, API client, machine identifier. Never fails.
AppCore build_app_core(const std::string& api_base, const CoreOptions& options = {});

// The shared handle of window mode.
CoreHandle make_core_handle(AppCore core);

}  // namespace vella::core
