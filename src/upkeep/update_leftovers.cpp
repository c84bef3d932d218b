#include "upkeep/update_leftovers.hpp"

#include "core/text.hpp"
#include "platform/self_update.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

namespace vella::upkeep {
namespace fs = std::filesystem;

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// `prefix` + one or more digits + `suffix`: the only forms the self-update writes.
bool numbered(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  return all_digits(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

}  // namespace

bool is_update_leftover(std::string_view name, std::string_view exe_name) {
  // The running executable is never a leftover, whatever its name.
  if (name == exe_name) return false;
  if (!exe_name.empty()) {
    const std::string moved_prefix = std::string(exe_name) + ".";
    if (numbered(name, moved_prefix, kMovedAsideSuffix)) return true;
  }
  return numbered(name, kUpdateDownloadPrefix, kUpdateDownloadSuffix) ||
         numbered(name, kSwapScriptPrefix, kSwapScriptSuffix);
}

int sweep_update_leftovers(const fs::path& dir, const std::string& exe_name, const SweepLimits& limits) {
  // Started under another name (a hard link, a copy's link): the file itself is still spared.
  std::error_code self_ec;
  const fs::path self = dir / exe_name;
  const bool self_exists = !exe_name.empty() && fs::exists(self, self_ec) && !self_ec;
  for (int pass = 1; pass <= limits.passes; ++pass) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return pass;
    int failures = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (!core::is_valid_utf8(name) || !is_update_leftover(name, exe_name)) continue;
      std::error_code eq_ec;
      if (self_exists && fs::equivalent(it->path(), self, eq_ec) && !eq_ec) continue;
      // Only files go; a folder of that name, and a download another launcher still
      // holds, count as failed deletions.
      if (platform::remove_unheld_leftover(it->path()) != platform::LeftoverRemoval::Removed) ++failures;
    }
    if (failures == 0) return pass;
    if (pass < limits.passes) limits.wait(limits.pause);
  }
  return limits.passes;
}

bool start_update_leftovers_sweep(const fs::path& exe_path) {
  if (!exe_path.has_parent_path() || !exe_path.has_filename()) return true;
  const fs::path dir = exe_path.parent_path();
  const std::string exe_name = core::to_valid_utf8(exe_path.filename().string());
  try {
    std::thread([dir, exe_name] { sweep_update_leftovers(dir, exe_name); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace vella::upkeep
