#pragma once
// Name lookup and plain TCP connections with time limits, for timing mirrors.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vella::platform {

// One socket address as the system gave it.
struct SocketAddress {
  std::array<unsigned char, 128> bytes{};
  unsigned length = 0;
  int family = 0;
};

// The first address of host:port, or nothing on a resolver error, an empty answer or
// when `limit` runs out (the lookup is then abandoned). `host` may be an IPv6
// literal without brackets.
std::optional<SocketAddress> resolve_first(const std::string& host, std::uint16_t port,
                                           std::chrono::milliseconds limit);

// Opens one TCP connection, bounded by `limit`, and closes it at once without
// sending anything. Answers the time it took to establish, or nothing.
std::optional<std::chrono::nanoseconds> time_tcp_connect(const SocketAddress& address,
                                                         std::chrono::milliseconds limit);

}  // namespace vella::platform
