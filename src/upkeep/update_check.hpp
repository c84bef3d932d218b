#pragma once
// The update check: does the network offer a launcher build other than the running one?

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vella::upkeep {

// The platform the release is asked for, and the file offered when the server names none.
inline constexpr std::string_view kUpdatePlatform = "linux-x64";
inline constexpr std::string_view kDefaultUpdateSource = "/download/VellaquintLauncher";

// GET /api/client/app/release: every member optional, null read as absent.
struct ServerVersionResp {
  std::optional<std::string> file;
  std::optional<std::string> sha256;
  std::optional<std::string> sig;
};

// A repeated member, a member of another type or a body that is not JSON is unreadable.
std::expected<ServerVersionResp, std::string> parse_server_version(std::string_view body);

struct UpdateOffer {
  std::string sha256;      // trimmed, lower case
  std::string signature;   // as the server sent it
  std::string source_url;  // as the server sent it, or the default path
};

nlohmann::json offer_to_json(const UpdateOffer& offer);

// The offer rules: a signed server digest that differs from the running image's.
// Writes the server-hash and unsigned-offer console lines.
std::optional<UpdateOffer> decide_update_offer(std::string_view local_hash, const ServerVersionResp& resp);

struct UpdateCheckLimits {
  std::chrono::milliseconds overall{5000};
};

// The whole check against the API at `api_base`: hashes the running image, asks the
// release, applies the offer rules. Every problem answers none.
std::optional<UpdateOffer> check_for_update(const std::string& api_base, const UpdateCheckLimits& limits = {});

}  // namespace vella::upkeep
