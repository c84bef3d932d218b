#pragma once
// The client of the network's HTTP API: base address with fallback candidates,
// the account token slot, the shared HTTP client; the address failover check and
// the packs catalogue request.

#include "catalog/packs.hpp"
#include "core/net_state.hpp"
#include "platform/http/http_client.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vella::core {
struct AppCore;
}

namespace vella::net {

// The network's own addresses, used only when the environment does not name others.
inline constexpr std::string_view kBuiltinApiBase = "https://api1.vellaquint.net";
inline constexpr std::string_view kBuiltinFallbackBase = "https://api2.vellaquint.net";

// The record is the core's own (it holds the client).
using RestClient = core::RestClient;

// Trailing "/" removed from `base`; candidates from VELLA_API_FALLBACKS (or the
// built-in fallback when unset); the shared HTTP client.
RestClient build_rest_client(std::string_view base);
// Same, with the fallback text given (nullopt: the built-in fallback) and the client given.
RestClient build_rest_client(std::string_view base, std::optional<std::string_view> fallbacks,
                             http::ClientPtr client);

// Limits of the failover check; tests shrink them.
struct RecheckSettings {
  std::chrono::seconds min_interval{20};
  std::chrono::milliseconds probe_timeout{6000};
};

// The failover check. The caller holds the core's lock for the whole call. Unforced,
// it does nothing within `min_interval` (whole seconds) of the last check; with fewer
// than two candidates it only records the time; otherwise it probes every candidate
// at once and takes the first alive one in list order. `abort`, when it answers true,
// abandons the check without changing anything.
void recheck_api_base(core::AppCore& core, bool force, const RecheckSettings& settings = {},
                      const std::function<bool()>& abort = {});

// GET url, no headers of its own; alive when the final status is 2xx, redirects
// followed only within the url's origin.
bool probe_api_base(const std::string& url, const http::ClientPtr& client,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds{6000},
                    const std::function<bool()>& abort = {});

// GET base + "/api/client/catalog/packs"; bearer header only for a non-empty token;
// the status is not looked at. Errors: "error sending request for url (…)",
// "error decoding response body", or the transport's own text.
std::expected<catalog::PacksReply, std::string> fetch_packs(
    const RestClient& rest, const std::optional<std::string>& token,
    const std::function<bool()>& abort = {});

// The Authorization header value for a token as given.
std::string bearer(std::string_view token);

}  // namespace vella::net
