#include "upkeep/update_check.hpp"

#include "core/console.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/crypto.hpp"
#include "platform/http/http_client.hpp"
#include "platform/self_update.hpp"

namespace vella::upkeep {
namespace {

// A release record is a few hundred bytes; anything past this is not one.
constexpr std::size_t kMaxReleaseBody = 64 * 1024;

}  // namespace

std::expected<ServerVersionResp, std::string> parse_server_version(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(value.error());
  json::RecordReader r(*value, "ServerVersionResp", {"file", "sha256", "sig"}, 0);
  if (!r.ok()) return std::unexpected(r.error());
  ServerVersionResp resp;
  resp.file = r.optional_string("file");
  resp.sha256 = r.optional_string("sha256");
  resp.sig = r.optional_string("sig");
  if (!r.ok()) return std::unexpected(r.error());
  return resp;
}

nlohmann::json offer_to_json(const UpdateOffer& offer) {
  return nlohmann::json{{"sha256", offer.sha256}, {"signature", offer.signature}, {"source_url", offer.source_url}};
}

std::optional<UpdateOffer> decide_update_offer(std::string_view local_hash, const ServerVersionResp& resp) {
  if (!resp.sha256) return std::nullopt;
  const std::string server = core::to_lower(core::trim_ws(*resp.sha256));
  const std::string local = core::to_lower(core::trim_ws(local_hash));
  core::console_line("update", "Server launcher hash: {}", server);
  if (server.empty() || server == local) return std::nullopt;
  if (!resp.sig || core::trim_ws(*resp.sig).empty()) {
    core::console_err("[update] server offered an update without signature, ignored");
    return std::nullopt;
  }
  return UpdateOffer{server, *resp.sig, resp.file ? *resp.file : std::string(kDefaultUpdateSource)};
}

std::optional<UpdateOffer> check_for_update(const std::string& api_base, const UpdateCheckLimits& limits) {
  if (auto path = platform::running_executable_path(); !path) {
    core::console_error_line("update", "failed to get current_exe: {}", path.error());
    return std::nullopt;
  }
  crypto::Sha256 digest;
  const auto image = platform::read_running_image([&digest](std::string_view piece) { digest.update(piece); });
  if (!image) {
    core::console_error_line("update", "failed to read current_exe for hashing: {}", image.error());
    return std::nullopt;
  }
  const std::string local = digest.finish_hex();
  core::console_line("update", "Local launcher hash: {}", local);

  const auto client = http::Client::create();
  http::Request req;
  req.url = api_base + "/api/client/app/release?platform=" + std::string(kUpdatePlatform);
  req.timeout = limits.overall;
  std::string body;
  const auto resp = client->stream(req, [&body](std::string_view chunk) {
    if (body.size() + chunk.size() > kMaxReleaseBody) return false;
    body.append(chunk);
    return true;
  });
  if (!resp || !resp->success()) return std::nullopt;
  const auto release = parse_server_version(body);
  if (!release) return std::nullopt;
  return decide_update_offer(local, *release);
}

}  // namespace vella::upkeep
