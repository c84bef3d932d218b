#include "game/java/archive_download.hpp"

#include "platform/path_error.hpp"
#include "game/stage.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/http/status_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace vella::game {

namespace fs = std::filesystem;

namespace {

// A runtime archive is tens of megabytes; anything past this is not one.
constexpr std::uint64_t kMaxArchiveBytes = 2ull << 30;
constexpr auto kStageInterval = std::chrono::milliseconds(100);

std::uint32_t percent(std::uint64_t r, std::uint64_t t) {
  if (t == 0) return 0;
  const double p = static_cast<double>(r) / static_cast<double>(t) * 100.0;
  return static_cast<std::uint32_t>(std::clamp(p, 0.0, 4294967295.0));
}

// The archive's digest as it arrives, when the release names one.
class Digester {
 public:
  explicit Digester(const std::optional<ArchiveDigest>& d) : want_(d) {
    if (d) digest_.emplace(d->kind == DigestKind::Sha1 ? crypto::DigestAlgo::sha1 : crypto::DigestAlgo::sha256);
  }
  void update(std::string_view b) {
    if (digest_) digest_->update(b);
  }
  bool matches() { return !want_ || digest_->finish_hex() == want_->hex; }

 private:
  const std::optional<ArchiveDigest>& want_;
  std::optional<crypto::Digest> digest_;
};

}  // namespace

std::string java_progress_text(std::uint32_t major, std::uint64_t received, std::uint64_t total) {
  return fmt::format("Загрузка Java {}: {}% ({:.1f}/{:.1f} МБ)", major, percent(received, total),
                     static_cast<double>(received) / 1048576.0, static_cast<double>(total) / 1048576.0);
}

SourceOutcome fetch_java_archive(http::Client& client, const std::string& url, const JavaRelease& release,
                                 const platform::OwnedFolder& folder, const std::string& name,
                                 std::uint32_t major, platform::EventSink& app,
                                 std::stop_token stop) {
  send_stage(app, fmt::format("Загрузка Java {} (0%)...", major));

  std::optional<platform::OwnedTemp> file;
  std::optional<std::string> refused;  // why the transfer was stopped by us
  bool rule_refused = false;           // that was the folder rule's refusal
  bool local = false;                  // that was the folder or the file, named
  std::optional<std::uint64_t> announced;
  std::uint64_t total = release.size;
  std::uint64_t received = 0;
  std::optional<std::uint32_t> last_percent;
  auto last_stage = std::chrono::steady_clock::now() - kStageInterval;
  Digester digest(release.digest);

  http::Request req;
  req.url = url;
  req.headers = {{"User-Agent", kJavaUserAgent}};
  req.stop = stop;
  const auto take = [&](platform::OwnedTemp& part, std::string_view chunk) {
    if (received + chunk.size() > kMaxArchiveBytes || (announced && received + chunk.size() > *announced)) {
      refused = "Архив Java слишком велик";
      return false;
    }
    if (auto written = part.write(chunk); !written) {
      refused = platform::naming_path(folder.path_of(name), written.error());
      local = true;
      return false;
    }
    digest.update(chunk);
    received += chunk.size();
    const auto p = percent(received, total);
    const auto now = std::chrono::steady_clock::now();
    if (p != last_percent && now - last_stage >= kStageInterval) {
      last_percent = p;
      last_stage = now;
      send_stage(app, java_progress_text(major, received, total));
    }
    return true;
  };

  const auto open = [&](long status, const http::Headers& headers) -> http::BodySink {
    if (status < 200 || status > 299) {
      refused = http::status_text(status);
      return {};
    }
    announced = http::content_length(headers);
    if (announced) total = *announced;
    if (announced && *announced > kMaxArchiveBytes) {
      refused = "Архив Java слишком велик";
      return {};
    }
    auto created = folder.create_temp(name);
    if (!created) {
      rule_refused = platform::is_refusal(created.error());
      local = !rule_refused;
      refused = platform::naming_path(folder.root(), created.error());
      return {};
    }
    return [&, &part = file.emplace(std::move(*created))](std::string_view chunk) { return take(part, chunk); };
  };

  const auto res = client.receive(req, open);

  SourceOutcome out;
  if (!res && res.error().kind == http::ErrorKind::Aborted && !refused) {
    out.aborted = true;
    return out;
  }
  if (refused) {
    out.error = *refused;
    out.refused = rule_refused;
    out.local = local;
  } else if (!res) {
    out.error = res.error().kind == http::ErrorKind::Body ? "Архив Java получен не полностью" : res.error().text;
  } else if (!file || received == 0) {
    // An empty body: the next source, the last error unchanged.
  } else if (announced && received != *announced) {
    out.error = "Архив Java получен не полностью";
  } else if (!digest.matches()) {
    out.error = "Контрольная сумма архива Java не совпадает";
  } else if (auto placed = file->commit(); !placed) {
    out.error = platform::naming_path(folder.path_of(name), placed.error());
    out.local = !platform::is_refusal(placed.error());
    out.refused = !out.local;
  } else {
    out.ok = true;
    return out;
  }
  if (file) file->discard();
  return out;
}

}  // namespace vella::game
