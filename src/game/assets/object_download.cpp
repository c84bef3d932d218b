#include "game/assets/object_download.hpp"

#include "platform/crypto.hpp"
#include "platform/files.hpp"

#include <cstdio>
#include <optional>

namespace vella::game {

namespace fs = std::filesystem;

namespace {

// An object of unknown size may still not fill the disk.
constexpr std::uint64_t kMaxUnknownObject = 1ull << 30;

bool attempt(http::Client& client, const std::string& url, const AssetObject& object, const fs::path& part,
             std::chrono::milliseconds timeout, const std::stop_token& stop) {
  const std::uint64_t limit = object.size ? object.size : kMaxUnknownObject;
  std::optional<platform::WriteFile> out;
  std::uint64_t received = 0;
  crypto::Sha1 sha1;

  http::Request req;
  req.url = url;
  req.headers = {{"User-Agent", kAssetsUserAgent}};
  req.timeout = timeout;
  req.stop = stop;
  req.on_final_headers = [&](long status, const http::Headers&) {
    if (status < 200 || status > 299) return false;
    auto file = platform::WriteFile::create(part);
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
    ok = out->close().has_value() && res.has_value() && (object.size == 0 || received == object.size) &&
         sha1.finish_hex() == object.hash;
    if (ok) {
      const fs::path final_path = part.parent_path() / object.hash;
      ok = std::rename(part.c_str(), final_path.c_str()) == 0;
    }
    if (!ok) std::remove(part.c_str());
  }
  return ok;
}

}  // namespace

bool download_asset_object(http::Client& client, const std::string& objects_url, const AssetObject& object,
                           const fs::path& objects_dir, std::chrono::milliseconds timeout, std::stop_token stop) {
  const std::string h2 = object.hash.substr(0, 2);
  const std::string url = objects_url + "/" + h2 + "/" + object.hash;
  const fs::path dir = objects_dir / h2;
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path part = dir / (object.hash + ".part");
  for (int i = 0; i < 3 && !stop.stop_requested(); ++i)
    if (attempt(client, url, object, part, timeout, stop)) return true;
  return false;
}

}  // namespace vella::game
