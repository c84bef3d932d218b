#pragma once
// Probing the download mirrors: whether each answers as a live server (release
// check) and how long a TCP connection to it takes; the fastest becomes the
// automatic choice.

#include "core/clock.hpp"
#include "net/mirror_state.hpp"
#include "net/mirror_timeouts.hpp"
#include "platform/http/http_client.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vella::net {

struct MirrorHealth {
  bool online = false;
  std::optional<std::uint64_t> rtt_ms;
};

// Host and port the connection timing uses.
struct TimingEndpoint {
  std::string host;
  std::uint16_t port = 0;
};

// Parses the address; the port is the written one, else the default of http, ws (80),
// https, wss (443) or ftp (21). Nothing without a host or a port.
std::optional<TimingEndpoint> timing_endpoint(std::string_view address);

// Whole milliseconds, rounded up, of a time truncated to whole microseconds.
std::uint64_t round_trip_ms(std::chrono::nanoseconds best);

// GET address + "/api/client/app/release": a 2xx JSON object holding "platform".
bool release_check(const http::ClientPtr& client, const std::string& address, std::chrono::milliseconds limit);

// The best of three timed connections, in whole milliseconds; nothing when none worked.
std::optional<std::uint64_t> time_connections(std::string_view address, const MirrorTimeouts& timeouts);

// Both halves at once; returns when both have finished.
MirrorHealth check_mirror_health(const http::ClientPtr& client, const std::string& address,
                                 const MirrorTimeouts& timeouts = {});

// One probe task; `primary` is left false for probe_mirrors to set.
std::pair<std::size_t, MirrorStatus> probe_mirror(std::size_t index, const http::ClientPtr& client,
                                                   const MirrorEntry& entry, const MirrorTimeouts& timeouts = {});

// The online status with the least round-trip time (none counts as the greatest); on
// equal times the earlier one. Null when no mirror is online.
const MirrorStatus* fastest_online(const std::vector<MirrorStatus>& statuses);

// Probes every mirror at once (the primary only when it is the only entry), in table
// order; the fastest online one becomes the automatic choice. A probe that fails in an
// unexpected way reports its mirror offline.
std::vector<MirrorStatus> probe_mirrors(MirrorState& table, const http::ClientPtr& client, const core::NowFn& now,
                                        const MirrorTimeouts& timeouts = {});

// The page's form: url, name, country, region, primary, online, rtt_ms (or null).
nlohmann::json mirror_status_to_json(const MirrorStatus& status);

}  // namespace vella::net
