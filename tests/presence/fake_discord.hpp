#pragma once
// A stand-in for the local chat client: a Unix socket server that speaks the
// rich-presence framing, records every frame and can be told to stall or hang up.

#include "support/gate.hpp"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vella::test {

struct DiscordFrame {
  int connection;  // 1 for the first accepted connection, and so on
  std::uint32_t op;
  nlohmann::json body;

  bool is_activity() const { return op == 1 && body.value("cmd", "") == "SET_ACTIVITY"; }
  // The activity of a SET_ACTIVITY frame (null for a clear).
  nlohmann::json activity() const { return body.at("args").value("activity", nlohmann::json()); }
};

class FakeDiscord {
 public:
  // The default reply to a handshake is the client's READY dispatch.
  static constexpr const char* kReady = R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1}})";

  explicit FakeDiscord(const std::filesystem::path& socket_path, std::string handshake_reply = kReady)
      : path_(socket_path), handshake_reply_(std::move(handshake_reply)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0)
      throw std::runtime_error("fake chat client: cannot listen on " + path_.string());
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDiscord() {
    stop_ = true;
    handshake_gate.open();
    thread_.join();
    ::close(fd_);
    std::filesystem::remove(path_);
  }

  // Answer nothing from now on (frames are still recorded).
  std::atomic<bool> silent{false};
  // Answer activities with an error event (the content refused, the connection fine).
  std::atomic<bool> refuse_activities{false};
  // While set, a handshake's answer waits for `handshake_gate` to open.
  std::atomic<bool> hold_handshake{false};
  Gate handshake_gate;

  // Hangs up the connection in use, as a chat client that quits does.
  void hang_up() { hang_up_ = true; }

  std::vector<DiscordFrame> frames() const {
    std::lock_guard lk(m_);
    return frames_;
  }
  std::vector<DiscordFrame> activities() const {
    std::vector<DiscordFrame> out;
    for (auto& f : frames())
      if (f.is_activity()) out.push_back(f);
    return out;
  }
  int connections() const { return connections_.load(); }

  // Waits until `done` holds for the recorded frames; false after `limit`.
  bool wait(const std::function<bool(const std::vector<DiscordFrame>&)>& done,
            std::chrono::milliseconds limit = std::chrono::seconds{20}) const {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] { return done(frames_); });
  }
  bool wait_frames(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds{20}) const {
    return wait([n](const auto& f) { return f.size() >= n; }, limit);
  }
  // True once the peer of connection `n` has closed it.
  bool wait_closed(int n, std::chrono::milliseconds limit = std::chrono::seconds{20}) const {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] { return closed_ >= n; });
  }

 private:
  static bool read_exact(int fd, char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t r = ::recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  static void write_frame(int fd, std::uint32_t op, const std::string& payload) {
    std::string f(8, '\0');
    for (int i = 0; i < 4; ++i) {
      f[i] = static_cast<char>((op >> (8 * i)) & 0xFF);
      f[4 + i] = static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
    }
    f += payload;
    (void)::send(fd, f.data(), f.size(), MSG_NOSIGNAL);
  }
  // Polls in short steps so that stop and hang-up requests are seen.
  bool readable(int fd) {
    for (;;) {
      if (stop_ || hang_up_) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
  }

  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      const int n = ++connections_;
      hang_up_ = false;
      serve_connection(c, n);
      ::close(c);
      {
        std::lock_guard lk(m_);
        closed_ = n;
      }
      cv_.notify_all();
    }
  }

  void serve_connection(int c, int n) {
    for (;;) {
      if (!readable(c)) return;
      char header[8];
      if (!read_exact(c, header, 8)) return;
      std::uint32_t op = 0, len = 0;
      for (int i = 0; i < 4; ++i) {
        op |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
        len |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[4 + i])) << (8 * i);
      }
      std::string payload(len, '\0');
      if (!read_exact(c, payload.data(), len)) return;
      auto body = nlohmann::json::parse(payload, nullptr, false);
      {
        std::lock_guard lk(m_);
        frames_.push_back({n, op, body});
      }
      cv_.notify_all();
      if (op == 2) return;
      if (silent) continue;
      if (op == 0) {
        if (hold_handshake) handshake_gate.pass();
        write_frame(c, 1, handshake_reply_);
      } else if (op == 1) {
        nlohmann::json reply{{"cmd", body.value("cmd", "")},
                             {"evt", refuse_activities ? nlohmann::json("ERROR") : nlohmann::json()},
                             {"nonce", body.value("nonce", "")},
                             {"data", body.at("args").value("activity", nlohmann::json())}};
        write_frame(c, 1, reply.dump());
      }
    }
  }

  std::filesystem::path path_;
  const std::string handshake_reply_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hang_up_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<DiscordFrame> frames_;
  int closed_ = 0;
  std::thread thread_;
};

}  // namespace vella::test
