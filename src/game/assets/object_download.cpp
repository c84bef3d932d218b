#include "game/assets/object_download.hpp"

#include "platform/crypto.hpp"
#include "platform/files.hpp"

#include <optional>

namespace vella::game {

namespace fs = std::filesystem;

namespace {

bool attempt(http::Client& client, const std::string& url, const AssetObject& object,
             const platform::OwnedFolder& assets, const fs::path& target, std::chrono::milliseconds timeout,
             std::uint64_t max_bytes, ObjectBudget& budget, const std::stop_token& stop) {
  // Under a temporary name only this download can take, inside the assets folder.
  std::optional<platform::OwnedTemp> out;
  crypto::Sha1 sha1;

  http::Request req;
  req.url = url;
  req.headers = {{"User-Agent", kAssetsUserAgent}};
  req.timeout = timeout;
  req.stop = stop;
  req.max_streamed = max_bytes;
  req.on_final_headers = [&](long status, const http::Headers&) {
    if (status < 200 || status > 299) return false;
    auto file = assets.create_temp(target);
    if (!file) return false;
    out.emplace(std::move(*file));
    return true;
  };
  const http::BodySink sink = [&](std::string_view chunk) {
    if (!budget.take(chunk.size())) return false;
    if (!out->write(chunk)) return false;
    sha1.update(chunk);
    return true;
  };
  const auto res = client.stream(req, sink);
  bool ok = false;
  if (out) {
    // The SHA-1 names the content: a body that matches it is the object, whatever
    // size the index gave.
    ok = res.has_value() && sha1.finish_hex() == object.hash && out->commit().has_value();
    if (!ok) out->discard();
  }
  return ok;
}

}  // namespace

bool download_asset_object(http::Client& client, const std::string& objects_url, const AssetObject& object,
                           const platform::OwnedFolder& assets, const fs::path& objects_rel,
                           std::chrono::milliseconds timeout, std::uint64_t max_bytes, ObjectBudget& budget,
                           std::stop_token stop) {
  const std::string h2 = object.hash.substr(0, 2);
  const std::string url = objects_url + "/" + h2 + "/" + object.hash;
  const fs::path target = objects_rel / h2 / object.hash;
  for (int i = 0; i < 3 && !stop.stop_requested() && !budget.spent(); ++i)
    if (attempt(client, url, object, assets, target, timeout, max_bytes, budget, stop)) return true;
  return false;
}

}  // namespace vella::game
