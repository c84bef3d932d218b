#include "game/assets/object_download.hpp"

#include "platform/crypto.hpp"
#include "platform/files.hpp"

#include <cstdio>
#include <optional>

namespace vella::game {

namespace fs = std::filesystem;

namespace {

bool attempt(http::Client& client, const std::string& url, const AssetObject& object, const fs::path& part,
             std::chrono::milliseconds timeout, std::uint64_t max_bytes, ObjectBudget& budget,
             const std::stop_token& stop) {
  std::optional<platform::WriteFile> out;
  crypto::Sha1 sha1;

  http::Request req;
  req.url = url;
  req.headers = {{"User-Agent", kAssetsUserAgent}};
  req.timeout = timeout;
  req.stop = stop;
  req.max_streamed = max_bytes;
  req.on_final_headers = [&](long status, const http::Headers&) {
    if (status < 200 || status > 299) return false;
    auto file = platform::WriteFile::create(part);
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
    ok = out->close().has_value() && res.has_value() && sha1.finish_hex() == object.hash;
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
                           const fs::path& objects_dir, std::chrono::milliseconds timeout, std::uint64_t max_bytes,
                           ObjectBudget& budget, std::stop_token stop) {
  const std::string h2 = object.hash.substr(0, 2);
  const std::string url = objects_url + "/" + h2 + "/" + object.hash;
  const fs::path dir = objects_dir / h2;
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path part = dir / (object.hash + ".part");
  for (int i = 0; i < 3 && !stop.stop_requested() && !budget.spent(); ++i)
    if (attempt(client, url, object, part, timeout, max_bytes, budget, stop)) return true;
  return false;
}

}  // namespace vella::game
