#include "game/assets/object_download.hpp"

#include "core/console.hpp"
#include "platform/path_error.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/http/status_text.hpp"

#include <optional>

namespace vella::game {

namespace fs = std::filesystem;

namespace {

// The client's texts do not tell a time-out from a cut connection; the log should.
std::string failure_text(const http::Error& e) { return e.timed_out ? e.text + " (timed out)" : e.text; }

struct Attempt {
  // Empty when the object arrived whole; otherwise what went wrong, for the log.
  std::string failure;
  // The folder rule refused the object's file, or the system failed its write: `failure`
  // is that refusal, or the system's text after the object's path. No attempt would do
  // better.
  bool stops = false;
};

Attempt attempt(http::Client& client, const std::string& url, const AssetObject& object,
                const platform::OwnedFolder& assets, const fs::path& target, std::uint64_t max_bytes,
                ObjectBudget& budget, const std::stop_token& stop) {
  // Under a temporary name only this download can take, inside the assets folder.
  std::optional<platform::OwnedTemp> out;
  std::string temp_error;
  std::optional<std::string> write_error;
  std::optional<long> refused_status;
  crypto::Sha1 sha1;

  http::Request req;
  req.url = url;
  req.headers = {{"User-Agent", kAssetsUserAgent}};
  req.stop = stop;
  req.max_streamed = max_bytes;
  const auto res = client.receive(req, [&](long status, const http::Headers&) -> http::BodySink {
    // Ending the transfer here reads as an abort; the status is what the log names.
    if (status < 200 || status > 299) {
      refused_status = status;
      return {};
    }
    auto file = assets.create_temp(target);
    if (!file) {
      temp_error = file.error();
      return {};
    }
    platform::OwnedTemp& part = out.emplace(std::move(*file));
    return [&part, &sha1, &budget, &write_error](std::string_view chunk) {
      if (!budget.take(chunk.size())) return false;
      if (auto written = part.write(chunk); !written) {
        write_error = written.error();
        return false;
      }
      sha1.update(chunk);
      return true;
    };
  });
  const auto about_object = [&](const std::string& error) {
    return Attempt{platform::naming_path(assets.path_of(target), error), true};
  };
  if (!out) {
    if (!temp_error.empty()) return about_object(temp_error);
    if (refused_status) return {http::status_text(*refused_status)};
    return {res ? http::status_text(res->status) : failure_text(res.error())};
  }
  // The SHA-1 names the content: a body that matches it is the object, whatever size
  // the index gave.
  Attempt done;
  if (write_error)
    done = about_object(*write_error);
  else if (!res)
    done.failure = failure_text(res.error());
  else if (sha1.finish_hex() != object.hash)
    done.failure = "SHA-1 mismatch";
  else if (auto committed = out->commit(); !committed)
    done = about_object(committed.error());
  if (!done.failure.empty()) out->discard();
  return done;
}

}  // namespace

std::expected<bool, std::string> download_asset_object(http::Client& client, const std::string& objects_url,
                                                       const AssetObject& object, const platform::OwnedFolder& assets,
                                                       const fs::path& objects_rel, std::uint64_t max_bytes,
                                                       ObjectBudget& budget, std::stop_token stop) {
  const std::string h2 = object.hash.substr(0, 2);
  const std::string url = objects_url + "/" + h2 + "/" + object.hash;
  const fs::path target = objects_rel / h2 / object.hash;
  constexpr int kAttempts = 3;
  std::string last_failure;
  int made = 0;
  while (made < kAttempts && !stop.stop_requested() && !budget.spent()) {
    ++made;
    const Attempt a = attempt(client, url, object, assets, target, max_bytes, budget, stop);
    if (a.failure.empty()) return true;
    if (a.stops) return std::unexpected(a.failure);
    last_failure = a.failure;
  }
  // One line per object, once its attempts are over; a stopped pass logs nothing.
  if (made > 0 && !stop.stop_requested())
    core::console_error_line("assets", "{} failed after {} attempts: {}", object.hash, made, last_failure);
  return false;
}

}  // namespace vella::game
