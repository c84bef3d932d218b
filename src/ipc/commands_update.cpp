// The self-update commands: the check for a build other than the running one, and the
// verified download and swap that ends this process.

#include "ipc/commands.hpp"
#include "ipc/dispatch_context.hpp"
#include "platform/self_update.hpp"
#include "upkeep/update_check.hpp"
#include "upkeep/update_download.hpp"
#include "upkeep/update_key.hpp"
#include "upkeep/update_notice.hpp"

#include <mutex>

namespace vella::ipc {
namespace {

std::string copy_api_base(CommandCall& call) {
  auto core = call.ctx.core->lock();
  return core->rest.base;
}

// Calls share the temporary file's name, so one runs at a time.
std::mutex& update_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

CommandResult cmd_app_build_info(CommandCall& call) {
  const std::string base = copy_api_base(call);
  const auto offer = upkeep::check_for_update(base);
  if (!offer) return nlohmann::json(nullptr);
  // Installed where only its owner (the administrator, a package) may replace it: the
  // player is told once per offered build, and nothing is downloaded.
  if (const auto exe = platform::running_executable_path(); exe)
    if (const auto folder = platform::owner_only_folder(*exe)) {
      auto core = call.ctx.core->lock();
      if (!upkeep::tell_once(core->data_dir(), offer->sha256)) return nlohmann::json(nullptr);
      return upkeep::owner_only_notice(*folder, offer->sha256);
    }
  return upkeep::offer_to_json(*offer);
}

CommandResult cmd_app_update(CommandCall& call) {
  upkeep::UpdateRequest request;
  request.api_base = copy_api_base(call);
  request.source_url = call.args.text("sourceUrl");
  request.expected_sha256 = call.args.opt_text("expectedSha256");
  request.signature = call.args.opt_text("signature");

  platform::AppHandle* app = call.ctx.app;
  const auto progress = [app](const std::string& text) {
    if (app != nullptr) app->emit("app:update", nlohmann::json(text));
  };

  std::lock_guard lock(update_mutex());
  const auto exe = platform::running_executable_path();
  if (exe)
    if (const auto folder = platform::owner_only_folder(*exe)) return std::unexpected(upkeep::owner_only_text(*folder));
  const int pid = platform::current_process_id();
  const auto fresh = upkeep::fetch_verified_update(request, exe, pid, upkeep::update_trust(), progress);
  if (!fresh) return std::unexpected(fresh.error());
  const auto swapped = platform::swap_in_update(*exe, fresh->path, pid);
  if (!swapped) return std::unexpected(swapped.error());
  // The new build (or the script that installs it) is on its way; the page's call is
  // not answered.
  platform::end_process_now();
}

}  // namespace vella::ipc
