#include "sync/fetch_file.hpp"

#include "core/console.hpp"
#include "core/text.hpp"
#include "net/rest_client.hpp"
#include "platform/crypto.hpp"
#include "platform/http/status_text.hpp"
#include "sync/fetch_urls.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>

namespace vella::sync {
namespace {

// Sleeps for `d` unless `stop` is requested first; true when it was.
bool sleep_or_stop(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  cv.wait_for(lk, stop, d, [] { return false; });
  return stop.stop_requested();
}

bool is_cancelled(const FetchRun& run) { return run.cancel != nullptr && run.cancel->load(); }

struct AttemptFailure {
  std::string text;
  bool mismatch = false;
  bool stopped = false;
  bool refused = false;  // the pack folder refused the write: no attempt will do better
  bool local = false;    // nor when the system failed it (a full disk, a file where a folder goes)
};

// "Write error for {destination}: {why}", stopping the file's attempts.
AttemptFailure write_failure(const std::string& destination, const std::string& why) {
  const bool refused = platform::is_refusal(why);
  return AttemptFailure{fmt::format("Write error for {}: {}", destination, why), false, false, refused, !refused};
}

// One GET of one source, streamed into the part file through the digest.
std::expected<void, AttemptFailure> attempt(const FetchRun& run, const FetchJob& job, FetchShared& shared,
                                            std::size_t source, std::stop_token stop) {
  const std::string dest_text = job.destination.string();
  // Opened with the first byte of the body, so a source that never answers leaves no file.
  // Beside the file under a temporary name that no manifest path can take; its folders
  // are made inside the pack folder only.
  std::optional<platform::OwnedTemp> part;
  const auto open_part = [&]() -> std::expected<void, std::string> {
    auto created = shared.folder->create_temp(job.file->path);
    if (!created) return std::unexpected(created.error());
    part.emplace(std::move(*created));
    return {};
  };

  http::Request req;
  req.url = job.source_urls[source];
  if (run.sources[source].send_token) req.headers.emplace_back("Authorization", net::bearer(run.token));
  // The file may be served from storage elsewhere; the token stays with the source.
  req.redirects = http::Redirects::Storage;
  req.stop = stop;
  // A refusal is its status; its body is never read nor written to the part file.
  req.error_body = false;
  // Past it the client fails the read (a longer announced length at once), and the next
  // source is tried.
  req.max_streamed = body_ceiling(*job.file, run.settings);

  crypto::Sha256 hasher;
  std::optional<std::string> write_error;
  // Runs inside libcurl: nothing may throw out of it.
  const http::BodySink sink = [&](std::string_view chunk) noexcept {
    try {
      if (!part) {
        if (auto opened = open_part(); !opened) {
          write_error = opened.error();
          return false;
        }
      }
      if (auto w = part->write(chunk); !w) {
        write_error = w.error();
        return false;
      }
      hasher.update(chunk);
      return true;
    } catch (...) {
      write_error = "out of memory";
      return false;
    }
  };
  auto resp = run.client->stream(req, sink);
  if (write_error) return std::unexpected(write_failure(dest_text, *write_error));
  if (!resp) {
    const auto& err = resp.error();
    switch (err.kind) {
      case http::ErrorKind::Aborted: return std::unexpected(AttemptFailure{err.text, false, true});
      case http::ErrorKind::Body: return std::unexpected(AttemptFailure{fmt::format("Read bytes error: {}", err.text)});
      default: return std::unexpected(AttemptFailure{fmt::format("Network error: {}", err.text)});
    }
  }
  if (!resp->success())
    return std::unexpected(AttemptFailure{fmt::format("Server returned status {}", http::status_text(resp->status))});

  const std::string& expected = job.file->sha256;
  if (!expected.empty()) {
    const std::string got = hasher.finish_hex();
    if (got.size() != expected.size() || !core::ascii_iequals(got, expected))
      return std::unexpected(AttemptFailure{
          fmt::format("Hash mismatch for {}: expected {}, got {}", job.file->path, expected, got), true});
  }
  if (!part) {  // an empty body
    if (auto opened = open_part(); !opened) return std::unexpected(write_failure(dest_text, opened.error()));
  }
  if (auto c = part->commit(); !c) return std::unexpected(write_failure(dest_text, c.error()));
  return {};
}

}  // namespace

std::expected<void, std::string> download_build_file(const FetchRun& run, const FetchJob& job,
                                                     FetchShared& shared, std::stop_token stop) {
  const std::size_t sources = job.source_urls.size();
  const std::size_t attempts = std::max<std::size_t>(3, 2 * sources);
  std::vector<std::string> last_errors(sources);

  for (std::size_t k = 1; k <= attempts; ++k) {
    if (is_cancelled(run)) return std::unexpected(std::string(kCancelledText));
    if (stop.stop_requested()) return std::unexpected(std::string(http::kAbortedText));
    const std::size_t source = (k - 1) % sources;
    if (source != 0) shared.fallback_used.store(true);

    auto r = attempt(run, job, shared, source, stop);
    if (r) return {};
    if (r.error().stopped) return std::unexpected(std::move(r.error().text));

    // The pack folder's refusal is no download failure: no source would do better.
    if (r.error().refused) return std::unexpected(std::move(r.error().text));
    // Nor is a write the system failed: every source would meet it.
    if (r.error().local) {
      core::console_error_line("download", "{} failed: {}", job.file->path, r.error().text);
      return std::unexpected(fmt::format("Не удалось скачать {}: {}", job.file->path, r.error().text));
    }
    last_errors[source] = r.error().text;
    std::chrono::milliseconds wait = run.settings.retry_step * static_cast<long>(std::min<std::size_t>(k, 5));
    if (r.error().mismatch) {
      core::console_err(fmt::format("[download] Attempt {} failed: {}", k, r.error().text));
      wait = run.settings.mismatch_wait;
    }
    if (sleep_or_stop(stop, wait)) return std::unexpected(std::string(http::kAbortedText));
  }

  std::string summary;
  for (const auto& line : summarize_download_errors(job.source_urls, last_errors)) {
    if (!summary.empty()) summary += "; ";
    summary += line;
  }
  core::console_error_line("download", "{} failed: {}", job.file->path, summary);
  return std::unexpected(fmt::format("Не удалось скачать {}: {}", job.file->path, summary));
}

}  // namespace vella::sync
