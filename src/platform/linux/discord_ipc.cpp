#include "platform/discord_ipc.hpp"

#include "core/json.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

namespace vella::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum Op : std::uint32_t { kHandshake = 0, kFrame = 1, kClose = 2, kPing = 3, kPong = 4 };

// Replies are a few kilobytes; anything far larger is not the chat client.
constexpr std::uint32_t kMaxPayload = 1u << 20;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int ms = remaining_ms(deadline);
    if (ms == 0) return false;
    const int r = ::poll(&p, 1, ms);
    if (r > 0) return true;
    if (r == 0) continue;  // the loop rechecks the deadline
    if (errno != EINTR) return false;
  }
}

bool write_all(int fd, const char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL: a chat client that went away must not end the launcher with SIGPIPE.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_exact(int fd, char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_for(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void put_u32(char* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t get_u32(const char* in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

std::string new_nonce() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  const std::uint64_t a = gen();
  const std::uint64_t b = gen();
  return fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xFFFF, a & 0xFFF,
                     ((b >> 48) & 0x3FFF) | 0x8000, b & 0xFFFFFFFFFFFFull);
}

// The socket is the player's own: its file belongs to this user, and so does the process
// listening on it. Another user's socket in a shared folder (/tmp, a world-writable
// TMPDIR) would learn the player's name, mode and process id.
bool owned_by_player(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

bool peer_is_player(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
         cred.uid == ::geteuid();
}

int open_socket(const fs::path& path, std::chrono::milliseconds limit) {
  if (!owned_by_player(path)) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof(addr.sun_path)) return -1;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A blocking connect to a socket whose backlog is full waits at most this long.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || !peer_is_player(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::vector<fs::path> discord_ipc_candidates() {
  std::vector<fs::path> dirs;
  auto add = [&](const fs::path& d) {
    if (std::ranges::find(dirs, d) == dirs.end()) dirs.push_back(d);
  };
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* v = std::getenv(name);
    if (v && *v == '/') add(fs::path(v).lexically_normal());
  }
  add("/tmp");
  std::vector<fs::path> with_sandboxes;
  for (const auto& base : dirs) {
    with_sandboxes.push_back(base);
    // Flatpak and Snap clients keep their socket one level down.
    for (const char* sub : {"app/com.discordapp.Discord", "snap.discord"}) {
      std::error_code ec;
      if (fs::is_directory(base / sub, ec)) with_sandboxes.push_back(base / sub);
    }
  }
  std::vector<fs::path> out;
  for (const auto& d : with_sandboxes)
    for (int i = 0; i <= 9; ++i) out.push_back(d / fmt::format("discord-ipc-{}", i));
  return out;
}

DiscordIpc::DiscordIpc(std::string app_id, DiscordIpcOptions options)
    : app_id_(std::move(app_id)), options_(std::move(options)) {}

DiscordIpc::~DiscordIpc() { drop(); }

void DiscordIpc::drop() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool DiscordIpc::send_frame(std::uint32_t op, const std::string& payload) {
  if (fd_ < 0 || payload.size() > kMaxPayload) return false;
  std::string frame(8, '\0');
  put_u32(frame.data(), op);
  put_u32(frame.data() + 4, static_cast<std::uint32_t>(payload.size()));
  frame += payload;
  return write_all(fd_, frame.data(), frame.size(), Clock::now() + options_.io_limit);
}

std::optional<std::pair<std::uint32_t, nlohmann::json>> DiscordIpc::read_reply() {
  // One limit for the whole wait, pings included: a client that only pings is stuck.
  const auto deadline = Clock::now() + options_.io_limit;
  while (fd_ >= 0) {
    std::array<char, 8> header{};
    if (!read_exact(fd_, header.data(), header.size(), deadline)) return std::nullopt;
    const std::uint32_t op = get_u32(header.data());
    const std::uint32_t len = get_u32(header.data() + 4);
    if (len > kMaxPayload) return std::nullopt;
    std::string payload(len, '\0');
    if (!read_exact(fd_, payload.data(), payload.size(), deadline)) return std::nullopt;
    if (op == kPing) {
      if (!send_frame(kPong, payload)) return std::nullopt;
      continue;
    }
    // The shared reader's depth limit: a peer's deeply nested reply must not exhaust the
    // stack. A reply that is not JSON is no reply of the chat client.
    auto body = json::parse(payload, json::Duplicates::KeepLast);
    if (!body) return std::nullopt;
    return std::pair{op, std::move(*body)};
  }
  return std::nullopt;
}

bool DiscordIpc::connect() {
  drop();
  const auto paths = options_.candidates ? options_.candidates() : discord_ipc_candidates();
  // One limit for finding the socket: each stuck candidate gets only what is left.
  const auto deadline = Clock::now() + options_.io_limit;
  for (const auto& path : paths) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    fd_ = open_socket(path, std::max(left, std::chrono::milliseconds{1}));
    if (fd_ >= 0) break;
  }
  if (fd_ < 0) return false;
  const nlohmann::json hello{{"v", 1}, {"client_id", app_id_}};
  if (!send_frame(kHandshake, hello.dump())) {
    drop();
    return false;
  }
  // The client answers a good handshake with a READY dispatch and a refused one
  // (unknown application, wrong version) with a close frame.
  auto reply = read_reply();
  const auto refused = [](const nlohmann::json& body) {
    return body.is_object() && body.contains("evt") && body["evt"] == "ERROR";
  };
  if (!reply || reply->first != kFrame || !reply->second.is_object() || refused(reply->second)) {
    drop();
    return false;
  }
  return true;
}

bool DiscordIpc::set_activity(const nlohmann::json& activity) {
  const nlohmann::json cmd{{"cmd", "SET_ACTIVITY"},
                           {"args", {{"pid", static_cast<long long>(::getpid())}, {"activity", activity}}},
                           {"nonce", new_nonce()}};
  if (!send_frame(kFrame, cmd.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) return false;
  auto reply = read_reply();
  // Only a lost connection fails the set: a reply frame whose "evt" is "ERROR" means
  // the client read the activity and refused its content, which a reconnect and a
  // second try of the same activity would not change.
  return reply.has_value() && reply->first != kClose;
}

void DiscordIpc::close() {
  if (fd_ < 0) return;
  send_frame(kClose, "{}");
  drop();
}

bool DiscordIpc::reconnect() {
  close();
  return connect();
}

}  // namespace vella::platform
