#include "net/mirror_probe.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/tcp_probe.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <future>
#include <limits>
#include <thread>

namespace vella::net {
namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

MirrorStatus offline_status(const MirrorEntry& entry) {
  return {entry.url, entry.name, entry.country, entry.zone, false, false, std::nullopt};
}

}  // namespace

std::optional<TimingEndpoint> timing_endpoint(std::string_view address) {
  const std::string text = core::trim_ws(address);
  std::string_view s = text;
  const auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0]))) return {};
  if (!std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) return {};
  const std::string scheme = core::ascii_lower(s.substr(0, colon));
  s.remove_prefix(colon + 1);
  if (!s.starts_with("//")) return {};  // no authority, no host
  s.remove_prefix(2);

  std::string_view authority = s.substr(0, s.find_first_of("/?#\\"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host;
  std::string_view port_text;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return {};
      port_text = after.substr(1);
    }
  } else {
    const auto pc = authority.rfind(':');
    host = authority.substr(0, pc);
    if (pc != std::string_view::npos) port_text = authority.substr(pc + 1);
  }
  if (host.empty()) return {};

  TimingEndpoint ep{core::ascii_lower(host), 0};
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value > 65535) return {};
    ep.port = static_cast<std::uint16_t>(value);
  } else if (auto d = default_port(scheme)) {
    ep.port = *d;
  } else {
    return {};
  }
  return ep;
}

std::uint64_t round_trip_ms(std::chrono::nanoseconds best) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(best).count();
  if (us <= 0) return 0;
  return (static_cast<std::uint64_t>(us) + 999) / 1000;
}

bool release_check(const http::ClientPtr& client, const std::string& address, std::chrono::milliseconds limit) {
  if (!client) return false;
  http::Request req;
  req.url = address + "/api/client/app/release";
  req.timeout = limit;
  // A short object; a mirror that sends more is not one of ours.
  req.max_body = 256 * 1024;
  auto resp = client->send(req);
  if (!resp || !resp->success()) return false;
  auto body = json::parse(resp->body, json::Duplicates::KeepLast);
  return body && body->is_object() && body->contains("platform");
}

std::optional<std::uint64_t> time_connections(std::string_view address, const MirrorTimeouts& timeouts) {
  auto ep = timing_endpoint(address);
  if (!ep) return std::nullopt;
  auto resolved = platform::resolve_first(ep->host, ep->port, timeouts.resolve);
  if (!resolved) return std::nullopt;
  std::optional<std::chrono::nanoseconds> best;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto t = platform::time_tcp_connect(*resolved, timeouts.connect);
    if (t && (!best || *t < *best)) best = t;
  }
  if (!best) return std::nullopt;
  return round_trip_ms(*best);
}

MirrorHealth check_mirror_health(const http::ClientPtr& client, const std::string& address,
                                 const MirrorTimeouts& timeouts) {
  MirrorHealth health;
  std::optional<std::uint64_t> rtt;
  std::exception_ptr timing_fault;
  // The timing runs beside the release check; both end within their own limits.
  std::thread timing;
  try {
    timing = std::thread([&] {
      try {
        rtt = time_connections(address, timeouts);
      } catch (...) {
        timing_fault = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    rtt = time_connections(address, timeouts);
  }
  try {
    health.online = release_check(client, address, timeouts.release);
  } catch (...) {
    health.online = false;
  }
  if (timing.joinable()) timing.join();
  if (timing_fault) std::rethrow_exception(timing_fault);
  health.rtt_ms = rtt;
  return health;
}

std::pair<std::size_t, MirrorStatus> probe_mirror(std::size_t index, const http::ClientPtr& client,
                                                   const MirrorEntry& entry, const MirrorTimeouts& timeouts) {
  const MirrorHealth h = check_mirror_health(client, entry.url, timeouts);
  MirrorStatus s = offline_status(entry);
  s.online = h.online;
  // A mirror that fails the release check has no round-trip time to show.
  if (h.online) s.rtt_ms = h.rtt_ms;
  return {index, std::move(s)};
}

std::vector<MirrorStatus> probe_mirrors(MirrorState& table, const http::ClientPtr& client, const core::NowFn& now,
                                        const MirrorTimeouts& timeouts) {
  const bool only_primary = std::ranges::none_of(
      table.mirrors, [&](const MirrorEntry& e) { return e.url != table.primary_url; });

  struct Slot {
    std::size_t index;
    MirrorEntry entry;
    MirrorStatus status;
    std::thread thread;
  };
  std::vector<Slot> slots;
  for (std::size_t i = 0; i < table.mirrors.size(); ++i) {
    const auto& e = table.mirrors[i];
    if (!only_primary && e.url == table.primary_url) continue;
    slots.push_back({i, e, offline_status(e), {}});
  }
  // Every probe starts before any is awaited; each works on its own copy of its entry.
  for (auto& slot : slots) {
    auto work = [&slot, &client, &timeouts] {
      try {
        slot.status = probe_mirror(slot.index, client, slot.entry, timeouts).second;
      } catch (...) {
        slot.status = offline_status(slot.entry);
      }
    };
    try {
      slot.thread = std::thread(work);
    } catch (const std::system_error&) {
      work();
    }
  }
  for (auto& slot : slots)
    if (slot.thread.joinable()) slot.thread.join();

  std::vector<MirrorStatus> statuses;
  statuses.reserve(slots.size());
  for (auto& slot : slots) {
    slot.status.primary = slot.status.url == table.primary_url;
    statuses.push_back(std::move(slot.status));
  }

  if (const MirrorStatus* best = fastest_online(statuses)) table.auto_choice = AutoChoice{best->url, now()};
  return statuses;
}

const MirrorStatus* fastest_online(const std::vector<MirrorStatus>& statuses) {
  const MirrorStatus* best = nullptr;
  constexpr auto kNoTime = std::numeric_limits<std::uint64_t>::max();
  for (const auto& s : statuses) {
    if (!s.online) continue;
    if (best == nullptr || s.rtt_ms.value_or(kNoTime) < best->rtt_ms.value_or(kNoTime)) best = &s;
  }
  return best;
}

nlohmann::json mirror_status_to_json(const MirrorStatus& s) {
  return nlohmann::json{{"url", s.url},         {"name", s.name},
                        {"country", s.country}, {"region", s.region},
                        {"primary", s.primary}, {"online", s.online},
                        {"rtt_ms", s.rtt_ms ? nlohmann::json(*s.rtt_ms) : nlohmann::json(nullptr)}};
}

}  // namespace vella::net
