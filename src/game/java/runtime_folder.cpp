#include "game/java/runtime_folder.hpp"

#include "core/console.hpp"
#include "core/data_folder.hpp"
#include "game/folder_roles.hpp"
#include "platform/path_error.hpp"
#include "platform/refusal_text.hpp"
#include "platform/owned_folder.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <system_error>

namespace vella::game {

namespace fs = std::filesystem;

std::expected<platform::OwnedFolder, std::string> open_runtime_folder(const fs::path& folder, bool create,
                                                                      platform::FolderLinks links) {
  // install root / "assets" / "jre-N"
  return platform::OwnedFolder::open(folder, create, links, platform::FolderReader::game,
                                     runtime_refusal_place(folder.parent_path().parent_path()));
}

std::expected<platform::OwnedFolder, std::string> open_runtime_base(const fs::path& base, bool create,
                                                                    platform::FolderLinks links) {
  return platform::OwnedFolder::open(base, create, links, platform::FolderReader::game,
                                     assets_refusal_place(base.parent_path()));
}

fs::path runtime_folder(const fs::path& runtime_base, std::uint32_t major) {
  return runtime_base / fmt::format("jre-{}", major);
}

fs::path runtime_root() { return core::data_folder() / "runtime"; }

void migrate_runtime(const fs::path& runtime_base, std::uint32_t major, const fs::path& old_root) {
  std::error_code ec;
  const fs::path target = runtime_folder(runtime_base, major);
  const fs::path old = runtime_folder(old_root, major);
  if (!fs::exists(old / kRuntimeMarker, ec)) return;
  auto base = open_runtime_base(runtime_base, true);
  if (!base || base->info(target.filename())) return;
  // A folder moves by the same rename as a file, never over anything; across file
  // systems it stays where it is.
  if (!base->bring_in(old, target.filename())) return;
  core::console_line("java", "migrated {} -> {}", old.string(), target.string());
  // Only the folder itself, and only when empty: other majors stay.
  ::rmdir(old_root.c_str());
}

namespace {

// A refusal of the rule about other users is the answer; anything else (not there, not a
// folder, a link out of the runtime) only means no runtime, or no java, there.
RuntimeJava none_unless_refused(const std::string& error) {
  if (platform::is_refusal(error) && !platform::is_outside_refusal(error)) return std::unexpected(error);
  return std::nullopt;
}

RuntimeJava runtime_java(const fs::path& runtime_base, std::uint32_t major, bool marked) {
  const fs::path folder = runtime_folder(runtime_base, major);
  auto base = open_runtime_base(runtime_base, false, platform::FolderLinks::followed);
  if (!base) return none_unless_refused(base.error());
  // Nothing there, or no folder: no runtime, made afresh.
  auto at = base->target_info(folder.filename());
  if (!at) return none_unless_refused(at.error());
  if (at->kind != platform::FileKind::directory) return std::nullopt;
  // Java loads every file of the runtime by path (its libraries, its security settings),
  // not only bin/java: all of it is judged before it is used. A walk that cannot finish
  // says so: taken for "not ready", the runtime would be wiped and fetched on every Play.
  if (auto judged = base->judge_tree(folder.filename()); !judged) {
    if (platform::is_refusal(judged.error()) || platform::is_missing(judged.error()))
      return none_unless_refused(judged.error());
    // What a failed unpack left (no marker) is wiped as before; only a runtime counted
    // ready is kept and named.
    if (marked) {
      auto marker = base->target_info(folder.filename() / kRuntimeMarker);
      if (!marker && platform::is_missing(marker.error())) return std::nullopt;
    }
    const fs::path real = base->real_path(folder.filename()).value_or(folder);
    return std::unexpected(platform::runtime_unchecked_text(real.string(), judged.error()));
  }
  if (marked) {
    if (auto marker = base->target_info(folder.filename() / kRuntimeMarker); !marker)
      return none_unless_refused(marker.error());
  }
  return find_java_binary(folder);
}

}  // namespace

RuntimeJava find_java_binary(const fs::path& folder) {
  // Links inside the runtime are followed, one out of it (to some other program) does
  // not count as its java.
  auto runtime = open_runtime_folder(folder, false);
  if (!runtime) return none_unless_refused(runtime.error());
  const auto java_at = [&](const fs::path& rel) -> RuntimeJava {
    auto info = runtime->target_info(rel);
    if (!info) return none_unless_refused(info.error());
    if (info->kind != platform::FileKind::regular || (info->mode & 0111) == 0) return std::nullopt;
    return folder / rel;
  };
  const fs::path bin_java = fs::path("bin") / "java";
  if (auto top = java_at(bin_java); !top || *top) return top;
  auto names = runtime->list("");
  if (!names) {
    if (platform::is_refusal(names.error()) || platform::is_missing(names.error()))
      return none_unless_refused(names.error());
    const fs::path real = runtime->real_path("").value_or(folder);
    return std::unexpected(platform::runtime_unchecked_text(real.string(), platform::naming_path(real, names.error())));
  }
  for (const auto& name : *names) {
    auto info = runtime->target_info(name);
    if (!info) {
      if (auto refused = none_unless_refused(info.error()); !refused) return refused;
      continue;
    }
    if (info->kind != platform::FileKind::directory) continue;
    if (auto deeper = java_at(name / bin_java); !deeper || *deeper) return deeper;
  }
  return std::nullopt;
}

RuntimeJava ready_runtime(const fs::path& runtime_base, std::uint32_t major) {
  return runtime_java(runtime_base, major, true);
}

RuntimeJava judged_runtime(const fs::path& runtime_base, std::uint32_t major) {
  return runtime_java(runtime_base, major, false);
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
