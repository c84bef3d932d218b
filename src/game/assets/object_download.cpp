#include "game/assets/object_download.hpp"

#include "platform/crypto.hpp"
#include "platform/files.hpp"

#include <optional>

namespace vella::game {

namespace fs = std::filesystem;

namespace {

// An object of unknown size may still not fill the disk.
constexpr std::uint64_t kMaxUnknownObject = 1ull << 30;

bool attempt(http::Client& client, const std::string& url, const AssetObject& object,
             const platform::OwnedFolder& assets, const fs::path& target, std::chrono::milliseconds timeout,
             const std::stop_token& stop) {
  const std::uint64_t limit = object.size ? object.size : kMaxUnknownObject;
  // Under a temporary name only this download can take, inside the assets folder.
  std::optional<platform::OwnedTemp> out;
  std::uint64_t received = 0;
  crypto::Sha1 sha1;

  http::Request req;
  req.url = url;
  req.headers = {{"User-Agent", kAssetsUserAgent}};
  req.timeout = timeout;
  req.stop = stop;
  req.on_final_headers = [&](long status, const http::Headers&) {
    if (status < 200 || status > 299) return false;
    auto file = assets.create_temp(target);
    if (!file) return false;
    out.emplace(std::move(*file));
    return true;
  };
  const http::BodySink sink = [&](std::string_view chunk) {
    if (received + chunk.size() > limit) return false;
    if (!out->write(chunk)) return false;
    sha1.update(chunk);
    received += chunk.size();
    return true;
  };
  const auto res = client.stream(req, sink);
  bool ok = false;
  if (out) {
    ok = res.has_value() && (object.size == 0 || received == object.size) && sha1.finish_hex() == object.hash &&
         out->commit().has_value();
    if (!ok) out->discard();
  }
  return ok;
}

}  // namespace

bool download_asset_object(http::Client& client, const std::string& objects_url, const AssetObject& object,
                           const platform::OwnedFolder& assets, const fs::path& objects_rel,
                           std::chrono::milliseconds timeout, std::stop_token stop) {
  const std::string h2 = object.hash.substr(0, 2);
  const std::string url = objects_url + "/" + h2 + "/" + object.hash;
  const fs::path target = objects_rel / h2 / object.hash;
  for (int i = 0; i < 3 && !stop.stop_requested(); ++i)
    if (attempt(client, url, object, assets, target, timeout, stop)) return true;
  return false;
}

}  // namespace vella::game
