#include "upkeep/update_leftovers.hpp"

#include "core/text.hpp"

#include <system_error>
#include <thread>

namespace vella::upkeep {
namespace fs = std::filesystem;

bool is_update_leftover(std::string_view name, std::string_view exe_name) {
  return (name.starts_with(exe_name) && name.ends_with(".old")) || name.ends_with(".exe.old") ||
         (name.starts_with(kUpdateDownloadPrefix) && name.ends_with(kUpdateDownloadSuffix)) ||
         (name.starts_with(kSwapScriptPrefix) && name.ends_with(kSwapScriptSuffix));
}

int sweep_update_leftovers(const fs::path& dir, const std::string& exe_name, const SweepLimits& limits) {
  for (int pass = 1; pass <= limits.passes; ++pass) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return pass;
    int failures = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (!core::is_valid_utf8(name) || !is_update_leftover(name, exe_name)) continue;
      // Only files go; a folder of that name counts as a failed deletion.
      std::error_code type_ec;
      const bool is_dir = it->is_directory(type_ec);
      if (type_ec) continue;
      std::error_code rm_ec;
      if (is_dir || !fs::remove(it->path(), rm_ec) || rm_ec) ++failures;
    }
    if (failures == 0) return pass;
    if (pass < limits.passes) std::this_thread::sleep_for(limits.pause);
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
