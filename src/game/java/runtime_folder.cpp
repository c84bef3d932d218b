#include "game/java/runtime_folder.hpp"

#include "core/console.hpp"
#include "core/data_folder.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <system_error>

namespace vella::game {

namespace fs = std::filesystem;

fs::path runtime_folder(const fs::path& runtime_base, std::uint32_t major) {
  return runtime_base / fmt::format("jre-{}", major);
}

fs::path runtime_root() { return core::data_folder() / "runtime"; }

void migrate_runtime(const fs::path& runtime_base, std::uint32_t major, const fs::path& old_root) {
  std::error_code ec;
  const fs::path target = runtime_folder(runtime_base, major);
  if (fs::exists(fs::symlink_status(target, ec))) return;
  const fs::path old = runtime_folder(old_root, major);
  if (!fs::exists(old / kRuntimeMarker, ec)) return;
  fs::create_directories(runtime_base, ec);
  fs::rename(old, target, ec);
  if (ec) return;
  core::console_line("java", "migrated {} -> {}", old.string(), target.string());
  // Only the folder itself, and only when empty: other majors stay.
  ::rmdir(old_root.c_str());
}

std::optional<fs::path> find_java_binary(const fs::path& folder) {
  std::error_code root_ec;
  const fs::path root = fs::canonical(folder, root_ec);
  // A link out of the runtime (to some other program) does not count as its java.
  const auto runnable = [&](const fs::path& p) {
    struct stat st{};
    if (root_ec || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return false;
    std::error_code ec;
    const fs::path real = fs::canonical(p, ec);
    if (ec) return false;
    const auto rel = real.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
  };
  if (const fs::path p = folder / "bin" / "java"; runnable(p)) return p;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (const fs::directory_entry& e : it) {
    std::error_code ec2;
    if (!e.is_directory(ec2)) continue;  // follows links
    if (const fs::path p = e.path() / "bin" / "java"; runnable(p)) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> ready_runtime(const fs::path& runtime_base, std::uint32_t major) {
  const fs::path folder = runtime_folder(runtime_base, major);
  std::error_code ec;
  if (!fs::exists(folder / kRuntimeMarker, ec)) return std::nullopt;
  return find_java_binary(folder);
}

std::string marker_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto ns = duration_cast<nanoseconds>(t - secs).count();
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  std::string frac;
  if (ns != 0) {
    if (ns % 1'000'000 == 0) frac = fmt::format(".{:03}", ns / 1'000'000);
    else if (ns % 1'000 == 0) frac = fmt::format(".{:06}", ns / 1'000);
    else frac = fmt::format(".{:09}", ns);
  }
  return fmt::format("installed_at: {:04}-{:02}-{:02} {:02}:{:02}:{:02}{} UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

}  // namespace vella::game
