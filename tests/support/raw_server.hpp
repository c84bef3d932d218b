#pragma once
// A loopback HTTP peer that writes its replies byte for byte, heads included: a status
// line or a header that no ordinary server library would send. One request per
// connection; the reply is written whole and the connection closed.
//
//   vella::test::RawServer storage;                     // listening when constructed
//   storage.set_reply([](const RawRequest& r) { return "HTTP/1.1  302\r\n..."; });
//   storage.url("/x");                                  // "http://127.0.0.1:PORT/x"
//   storage.requests();                                 // what arrived

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vella::test {

struct RawRequest {
  std::string method;
  std::string target;
  // Names in lower case.
  std::multimap<std::string, std::string> headers;
  bool has_header(const std::string& lower_name) const { return headers.contains(lower_name); }
};

class RawServer {
 public:
  explicit RawServer(const std::string& host = "127.0.0.1") : host_(host) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (fd_ < 0 || ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("raw server: cannot listen on " + host);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + path;
  }
  void set_reply(std::function<std::string(const RawRequest&)> reply) {
    std::lock_guard lk(m_);
    reply_ = std::move(reply);
  }
  std::vector<RawRequest> requests() const {
    std::lock_guard lk(m_);
    return seen_;
  }
  void clear_log() {
    std::lock_guard lk(m_);
    seen_.clear();
  }

 private:
  // Connections are served one at a time: each is one short exchange.
  void serve() {
    while (!stopping_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopping_) return;
        continue;
      }
      timeval limit{10, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::string in;
      char buf[4096];
      while (in.find("\r\n\r\n") == std::string::npos && in.size() < 65536) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      if (in.find("\r\n\r\n") != std::string::npos) {
        const RawRequest req = parse(in);
        std::function<std::string(const RawRequest&)> reply;
        {
          std::lock_guard lk(m_);
          seen_.push_back(req);
          reply = reply_;
        }
        const std::string out = reply ? reply(req) : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        for (std::size_t sent = 0; sent < out.size();) {
          const ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
      }
      ::shutdown(c, SHUT_WR);
      ::close(c);
    }
  }
  static RawRequest parse(const std::string& in) {
    RawRequest r;
    std::size_t at = in.find("\r\n");
    const std::string line = in.substr(0, at);
    const auto sp = line.find(' ');
    r.method = line.substr(0, sp);
    r.target = sp == std::string::npos ? "" : line.substr(sp + 1, line.rfind(' ') - sp - 1);
    while (at != std::string::npos) {
      const std::size_t next = in.find("\r\n", at + 2);
      if (next == std::string::npos || next == at + 2) break;
      const std::string h = in.substr(at + 2, next - at - 2);
      const auto colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = h.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        std::string value = h.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        r.headers.emplace(std::move(name), std::move(value));
      }
      at = next;
    }
    return r;
  }

  std::string host_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex m_;
  std::function<std::string(const RawRequest&)> reply_;
  std::vector<RawRequest> seen_;
};

}  // namespace vella::test
