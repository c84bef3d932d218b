#include "upkeep/update_download.hpp"

#include "core/text.hpp"
#include "platform/crypto.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/status_text.hpp"
#include "platform/self_update.hpp"
#include "upkeep/update_address.hpp"
#include "upkeep/update_verify.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace vella::upkeep {
namespace fs = std::filesystem;
namespace {

void discard(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

std::string download_progress_text(std::uint64_t received, std::uint64_t expected) {
  std::uint64_t percent = 0;
  if (expected > 0) {
    const double p = static_cast<double>(received) / static_cast<double>(expected) * 100.0;
    percent = static_cast<std::uint64_t>(std::clamp(p, 0.0, 4294967295.0));
  }
  constexpr double kMiB = 1048576.0;
  return fmt::format("Скачивание обновления: {}% ({:.1f}/{:.1f} МБ)", percent, static_cast<double>(received) / kMiB,
                     static_cast<double>(expected) / kMiB);
}

fs::path update_download_path(const fs::path& exe, int pid) {
  return exe.parent_path() / fmt::format("VellaquintLauncher_update_{}.tmp", pid);
}

namespace {

// `created` is set once the temporary file is ours.
std::expected<VerifiedUpdate, std::string> download_and_verify(const UpdateRequest& request, const fs::path& tmp,
                                                         const UpdateTrust& trust, const UpdateProgressFn& progress,
                                                         const UpdateLimits& limits, bool& created);

}  // namespace

std::expected<VerifiedUpdate, std::string> fetch_verified_update(const UpdateRequest& request,
                                                           const std::expected<fs::path, std::string>& exe, int pid,
                                                           const UpdateTrust& trust, const UpdateProgressFn& progress,
                                                           const UpdateLimits& limits) {
  const std::string expected_digest = core::to_lower(core::trim_ws(request.expected_sha256.value_or("")));
  if (!crypto::is_lower_hex(expected_digest, 32)) return std::unexpected("Сервер не передал контрольную сумму обновления");

  const std::string address = update_download_address(request.api_base, request.source_url);
  if (auto origin = check_update_origin(request.api_base, address); !origin) return std::unexpected(origin.error());

  if (!exe) return std::unexpected(fmt::format("Путь к exe не найден: {}", exe.error()));
  if (!exe->has_parent_path()) return std::unexpected("Каталог лаунчера не найден");
  const fs::path tmp = update_download_path(*exe, pid);

  progress(std::string(kConnectingText));
  // A failed or cut download takes its temporary file with it at once: it may be as
  // large as the ceiling, and a full disk must not stay full.
  bool created = false;
  auto verified = download_and_verify(request, tmp, trust, progress, limits, created);
  if (!verified && created) discard(tmp);
  return verified;
}

namespace {

std::expected<VerifiedUpdate, std::string> download_and_verify(const UpdateRequest& request, const fs::path& tmp,
                                                               const UpdateTrust& trust,
                                                               const UpdateProgressFn& progress,
                                                               const UpdateLimits& limits, bool& created) {
  const std::string expected_digest = core::to_lower(core::trim_ws(request.expected_sha256.value_or("")));
  const std::string address = update_download_address(request.api_base, request.source_url);

  http::ClientSettings settings;
  settings.low_speed_time = limits.slow_window;
  const auto client = http::Client::create(settings);
  const UpdateRedirectPolicy policy(*url_authority(request.api_base), trust.loopback_http);

  std::optional<long> refused_status;  // a final status outside 2xx
  std::optional<std::string> failure;  // the page's text of a local failure
  std::optional<platform::DownloadFile> file;
  std::uint64_t expected = 0;
  std::uint64_t received = 0;
  http::Request req;
  req.url = address;
  req.max_streamed = limits.max_bytes;
  req.redirect_rule = [&policy](const http::RedirectTarget& target) { return policy.allows(target); };
  const auto resp = client->receive(req, [&](long status, const http::Headers& headers) -> http::BodySink {
    if (status < 200 || status > 299) {
      refused_status = status;
      return {};
    }
    // A longer announced length than the ceiling ended the transfer before this.
    expected = http::content_length(headers).value_or(0);
    auto created_file = platform::DownloadFile::create(tmp);
    if (!created_file) {
      failure = fmt::format("Не удалось создать временный файл: {}: {}", core::to_valid_utf8(tmp.string()),
                            created_file.error());
      return {};
    }
    platform::DownloadFile& out = file.emplace(std::move(*created_file));
    created = true;
    return [&out, &failure, &received, &expected, &progress](std::string_view chunk) {
      if (auto w = out.write(chunk); !w) {
        failure = fmt::format("Ошибка записи: {}", w.error());
        return false;
      }
      received += chunk.size();
      try {
        progress(download_progress_text(received, expected));
      } catch (...) {
        // A progress text that cannot be delivered does not stop the download.
      }
      return true;
    };
  });
  if (failure) return std::unexpected(*failure);
  if (refused_status)
    return std::unexpected(fmt::format("Сервер вернул ошибку: {}", http::status_text(*refused_status)));
  // A failure once the reply began is the body's; before, the request's.
  if (!resp && resp.error().kind == http::ErrorKind::Body)
    return std::unexpected(fmt::format("Ошибка скачивания: {}", resp.error().text));
  if (!resp) return std::unexpected(fmt::format("Ошибка загрузки: {}", resp.error().text));
  // Every 2xx reply opened the file before its body.
  if (!file) return std::unexpected(fmt::format("Ошибка скачивания: {}", http::kDecodeErrorText));
  if (auto flushed = file->flush_and_close(); !flushed)
    return std::unexpected(fmt::format("Ошибка сохранения: {}", flushed.error()));

  // Read back from disk in pieces: what is checked is what will be swapped in, and a
  // build of hundreds of megabytes is never held whole.
  if (auto checked = check_update_file(tmp, limits.max_bytes, expected_digest, request.signature.value_or(""),
                                       trust.key);
      !checked)
    return std::unexpected(checked.error());
  progress(std::string(kInstallingText));
  return VerifiedUpdate{tmp, std::move(*file)};
}

}  // namespace

}  // namespace vella::upkeep
