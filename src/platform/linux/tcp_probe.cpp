#include "platform/tcp_probe.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vella::platform {
namespace {

// Shared between the waiting caller and the lookup thread, which may outlive the wait.
struct Lookup {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::optional<SocketAddress> result;
};

std::optional<SocketAddress> lookup_now(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || list == nullptr) return std::nullopt;
  std::optional<SocketAddress> out;
  if (list->ai_addrlen <= sizeof(SocketAddress::bytes)) {
    SocketAddress a;
    std::memcpy(a.bytes.data(), list->ai_addr, list->ai_addrlen);
    a.length = static_cast<unsigned>(list->ai_addrlen);
    a.family = list->ai_family;
    out = a;
  }
  ::freeaddrinfo(list);
  return out;
}

}  // namespace

std::optional<SocketAddress> resolve_first(const std::string& host, std::uint16_t port,
                                           std::chrono::milliseconds limit) {
  // getaddrinfo has no time limit of its own: it runs on a helper thread that is left
  // to finish on its own when the limit runs out first.
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host, port] {
      auto r = lookup_now(host, port);
      std::lock_guard lk(lookup->m);
      lookup->result = r;
      lookup->done = true;
      lookup->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lk(lookup->m);
  if (!lookup->cv.wait_for(lk, limit, [&] { return lookup->done; })) return std::nullopt;
  return lookup->result;
}

std::optional<std::chrono::nanoseconds> time_tcp_connect(const SocketAddress& address,
                                                         std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  int fd = ::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  if (::connect(fd, reinterpret_cast<const sockaddr*>(address.bytes.data()), address.length) == 0)
    return std::chrono::steady_clock::now() - start;
  if (errno != EINPROGRESS) return std::nullopt;

  const auto deadline = start + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return std::nullopt;
    pollfd p{fd, POLLOUT, 0};
    // Round up so a sub-millisecond remainder still waits.
    int rc = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (rc == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      continue;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return std::nullopt;
    if (elapsed > limit) return std::nullopt;
    return elapsed;
  }
}

}  // namespace vella::platform
