#include "game/exit_watch.hpp"

#include "core/console.hpp"
#include "core/flags.hpp"
#include "core/text.hpp"
#include "platform/launcher_visibility.hpp"
#include "platform/owned_folder.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

namespace vella::game {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kReportChars = 4000;
constexpr std::size_t kLogLines = 40;
// A crash report larger than this is not shown; only the log's end is read.
constexpr std::uintmax_t kMaxReportBytes = 16u << 20;
constexpr std::uintmax_t kLogTailBytes = 1u << 20;

std::string path_text(const fs::path& p) { return core::to_valid_utf8(p.string()); }

// `length` bytes from `offset`, or nothing when it is not a readable regular file.
std::optional<std::string> read_part(const fs::path& p, std::uintmax_t offset, std::uintmax_t length) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(static_cast<std::streamoff>(offset));
  std::string out(static_cast<std::size_t>(length), '\0');
  in.read(out.data(), static_cast<std::streamsize>(length));
  if (in.bad()) return std::nullopt;
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

std::string first_code_points(const std::string& s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && count++ == n) return s.substr(0, i);
  }
  return s;
}

std::optional<std::string> report_text(const fs::path& report) {
  std::error_code ec;
  const auto size = fs::file_size(report, ec);
  if (ec || size > kMaxReportBytes) return std::nullopt;
  auto bytes = read_part(report, 0, size);
  if (!bytes || !core::is_valid_utf8(*bytes)) return std::nullopt;
  return first_code_points(*bytes, kReportChars);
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

std::optional<fs::path> newest_report(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::pair<fs::file_time_type, fs::path>> reports;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".txt") continue;
    std::error_code t_ec;
    const auto t = fs::last_write_time(p, t_ec);
    if (t_ec) continue;
    reports.emplace_back(t, p);
  }
  if (reports.empty()) return std::nullopt;
  std::stable_sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return reports.back().second;
}

}  // namespace

CrashText find_crash_text(const fs::path& game_folder, int exit_code) {
  CrashText out;
  if (auto report = newest_report(game_folder / "crash-reports")) {
    out.path = path_text(*report);
    if (auto text = report_text(*report)) out.text = std::move(*text);
  }
  const fs::path log = fs::path("logs") / "latest.log";
  if (out.text.empty()) {
    auto pack = platform::OwnedFolder::open(game_folder, false, platform::FolderLinks::followed,
                                            platform::FolderReader::game);
    if (pack && pack->info(log)) {
      out.path = path_text(game_folder / log);
      if (auto text = log_tail(*pack, log)) out.text = std::move(*text);
    }
  }
  if (out.text.empty()) out.text = fmt::format("Процесс игры завершился с кодом ошибки {}.", exit_code);
  return out;
}

void watch_game_exit(platform::ChildProcess process, platform::AppHandle& app, const fs::path& game_folder,
                     std::shared_future<void> answered) {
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
    crash = find_crash_text(game_folder, code);
  } else {
    crash.text = status.error();
  }
  core::console_line("game", "Game crashed with exit code {}. Emitting crash dialog event.", code);
  app.emit("game:crash", nlohmann::json{{"exit_code", code}, {"crash_log", crash.text}, {"crash_path", crash.path}});
}

}  // namespace vella::game
