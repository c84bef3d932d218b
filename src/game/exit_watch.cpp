#include "game/exit_watch.hpp"

#include "core/console.hpp"
#include "core/flags.hpp"
#include "core/text.hpp"
#include "platform/launcher_visibility.hpp"
#include "platform/owned_folder.hpp"
#include "sync/pack_roles.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <vector>

namespace vella::game {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kReportChars = 4000;
constexpr std::size_t kLogLines = 40;
// A crash report larger than this is not shown; only the log's end is read.
constexpr std::uint64_t kMaxReportBytes = 16u << 20;
// The game writes one report per crash; a folder with more is not searched.
constexpr std::size_t kMaxReports = 10'000;
constexpr std::uintmax_t kLogTailBytes = 1u << 20;

std::string path_text(const fs::path& p) { return core::to_valid_utf8(p.string()); }

std::string first_code_points(const std::string& s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && count++ == n) return s.substr(0, i);
  }
  return s;
}

// The report's first characters, read from the descriptor the search opened it by.
std::optional<std::string> report_text(platform::ReadFile& file) {
  if (file.size() > kMaxReportBytes) return std::nullopt;
  // The length it had when opened, at most: never past the bound however it grows.
  std::string bytes(static_cast<std::size_t>(file.size()), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    auto n = file.read(bytes.data() + got, bytes.size() - got);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  bytes.resize(got);
  if (!core::is_valid_utf8(bytes)) return std::nullopt;
  return first_code_points(bytes, kReportChars);
}

// The last lines of the game's log, read through the walk that judged the pack: the
// file the game wrote, never what a link at its name leads to.
std::optional<std::string> log_tail(const platform::OwnedFolder& pack, const fs::path& rel) {
  auto tail = pack.read_tail(rel, kLogTailBytes);
  if (!tail) return std::nullopt;
  const auto& [offset, bytes] = *tail;
  std::string_view text = bytes;
  // Read from the middle: the first, partial line is not the log's.
  if (offset > 0) {
    const auto nl = text.find('\n');
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  if (!core::is_valid_utf8(text)) return std::nullopt;
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  const std::size_t from = lines.size() > kLogLines ? lines.size() - kLogLines : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

struct Report {
  std::string name;
  platform::ReadFile file;
};

// The newest "crash-reports/*.txt" by modification time (among equal times the one
// listed last), taken through the pack's walk: only regular files of the game's, each
// opened by descriptor (never a link at its name, nor a FIFO), that descriptor the one
// read. A refused folder or report ends the search: a report another user could have
// written is no crash of this game's, and an older one beside it would be taken for it.
std::optional<Report> newest_report(const platform::OwnedFolder& pack) {
  auto folder = pack.hold("crash-reports");
  if (!folder) return std::nullopt;
  auto entries = folder->entries();
  if (!entries) return std::nullopt;
  std::optional<Report> newest;
  std::int64_t newest_time = 0;
  std::size_t considered = 0;
  for (const auto& e : *entries) {
    if (e.kind != platform::FileKind::regular || fs::path(e.name).extension() != ".txt") continue;
    if (++considered > kMaxReports) return std::nullopt;
    auto opened = folder->open(e.name);
    if (!opened) {
      if (platform::is_refusal(opened.error())) return std::nullopt;
      continue;  // gone, or not readable: skipped
    }
    // Swapped for a link or something else since it was listed: not a report.
    if (!opened->file || opened->through_link) continue;
    if (!newest || opened->info.mtime_ns >= newest_time) {
      newest_time = opened->info.mtime_ns;
      newest = Report{e.name, std::move(*opened->file)};
    }
  }
  return newest;
}

}  // namespace

CrashText find_crash_text(const fs::path& game_folder, int exit_code, const fs::path& install_root) {
  CrashText out;
  // The report and the log are read as the game wrote them, through the walk that judges
  // the pack, as the game's start took it.
  auto pack = platform::OwnedFolder::open(game_folder, false, platform::FolderLinks::followed,
                                          platform::FolderReader::game, sync::pack_refusal_place(install_root));
  if (pack) {
    if (auto report = newest_report(*pack)) {
      out.path = path_text(game_folder / "crash-reports" / report->name);
      if (auto text = report_text(report->file)) out.text = std::move(*text);
    }
  }
  const fs::path log = fs::path("logs") / "latest.log";
  if (out.text.empty()) {
    if (pack && pack->info(log)) {
      out.path = path_text(game_folder / log);
      if (auto text = log_tail(*pack, log)) out.text = std::move(*text);
    }
  }
  if (out.text.empty()) out.text = fmt::format("Процесс игры завершился с кодом ошибки {}.", exit_code);
  return out;
}

void watch_game_exit(platform::ChildProcess process, platform::AppHandle& app, const fs::path& game_folder,
                     std::shared_future<void> answered, const fs::path& install_root) {
  const auto status = process.wait();
  if (answered.valid()) answered.wait();
  core::launch_in_progress.exchange(false);
  platform::set_launcher_visible(app, true);

  if (status && *status == 0) {
    app.emit("game:exit", nullptr);
    return;
  }
  int code = -1;
  CrashText crash;
  if (status) {
    code = *status;
    crash = find_crash_text(game_folder, code, install_root);
  } else {
    crash.text = status.error();
  }
  core::console_line("game", "Game crashed with exit code {}. Emitting crash dialog event.", code);
  app.emit("game:crash", nlohmann::json{{"exit_code", code}, {"crash_log", crash.text}, {"crash_path", crash.path}});
}

}  // namespace vella::game
