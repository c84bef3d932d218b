#include "game/assets/object_download.hpp"

#include "core/console.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"

#include <optional>

namespace vella::game {

namespace fs = std::filesystem;

namespace {

// The client's texts do not tell a time-out from a cut connection; the log should.
std::string failure_text(const http::Error& e) { return e.timed_out ? e.text + " (timed out)" : e.text; }

// Empty when the object arrived whole; otherwise what went wrong, for the log.
std::string attempt(http::Client& client, const std::string& url, const AssetObject& object,
             const platform::OwnedFolder& assets, const fs::path& target, std::uint64_t max_bytes, ObjectBudget& budget, const std::stop_token& stop) {
  // Under a temporary name only this download can take, inside the assets folder.
  std::optional<platform::OwnedTemp> out;
  std::string temp_error;
  crypto::Sha1 sha1;

  http::Request req;
  req.url = url;
  req.headers = {{"User-Agent", kAssetsUserAgent}};
  req.stop = stop;
  req.max_streamed = max_bytes;
  const auto res = client.receive(req, [&](long status, const http::Headers&) -> http::BodySink {
    if (status < 200 || status > 299) return {};
    auto file = assets.create_temp(target);
    if (!file) {
      temp_error = file.error();
      return {};
    }
    platform::OwnedTemp& part = out.emplace(std::move(*file));
    return [&part, &sha1, &budget](std::string_view chunk) {
      if (!budget.take(chunk.size())) return false;
      if (!part.write(chunk)) return false;
      sha1.update(chunk);
      return true;
    };
  });
  if (!out) {
    if (!temp_error.empty()) return "write error: " + temp_error;
    return res ? "HTTP " + std::to_string(res->status) : failure_text(res.error());
  }
  // The SHA-1 names the content: a body that matches it is the object, whatever size
  // the index gave.
  std::string failure;
  if (!res)
    failure = failure_text(res.error());
  else if (sha1.finish_hex() != object.hash)
    failure = "SHA-1 mismatch";
  else if (auto committed = out->commit(); !committed)
    failure = "write error: " + committed.error();
  if (!failure.empty()) out->discard();
  return failure;
}

}  // namespace

bool download_asset_object(http::Client& client, const std::string& objects_url, const AssetObject& object,
                           const platform::OwnedFolder& assets, const fs::path& objects_rel,
                           std::uint64_t max_bytes, ObjectBudget& budget,
                           std::stop_token stop) {
  const std::string h2 = object.hash.substr(0, 2);
  const std::string url = objects_url + "/" + h2 + "/" + object.hash;
  const fs::path target = objects_rel / h2 / object.hash;
  for (int i = 1; i <= 3 && !stop.stop_requested() && !budget.spent(); ++i) {
    const std::string failure = attempt(client, url, object, assets, target, max_bytes, budget, stop);
    if (failure.empty()) return true;
    if (stop.stop_requested()) break;
    core::console_error_line("assets", "{} attempt {} failed: {}", object.hash, i, failure);
  }
  return false;
}

}  // namespace vella::game
