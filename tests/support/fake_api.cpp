#include "fake_api.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

// Debian's cpp-httplib is built without ThreadSanitizer: its function-local statics are
// read through an inlined guard check that the sanitizer cannot see, which reports races
// between the worker threads of different fake servers. None of them is in our code.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }

namespace vella::test {

Reply Reply::json(int status, const nlohmann::json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Reply Reply::flooding(std::uint64_t bytes, bool announced) {
  Reply r;
  r.content_type = "application/octet-stream";
  r.flood = bytes;
  r.flood_length = announced;
  return r;
}

std::optional<std::string> RecordedRequest::header(std::string_view lower_name) const {
  auto it = headers.find(std::string(lower_name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> RecordedRequest::param(std::string_view name) const {
  auto it = params.find(std::string(name));
  if (it == params.end()) return std::nullopt;
  return it->second;
}

namespace {

std::string upper(std::string_view s) {
  std::string k(s);
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return k;
}

std::string route_key(std::string_view method, std::string_view path) { return upper(method) + " " + std::string(path); }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A thread for every connection: a fixed pool lets connections the client keeps open
// (or replies held on a gate) queue new ones behind them, which a test then reads as a
// slow or silent server.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  ~ThreadPerConnection() override { shutdown(); }
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lk(m_);
    // Threads that have ended are joined as new ones come.
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        }),
                        done});
  }
  void shutdown() override {
    std::list<Worker> all;
    {
      std::lock_guard lk(m_);
      all.swap(workers_);
    }
    for (auto& w : all) w.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex m_;
  std::list<Worker> workers_;
};

// Shuts down every socket of this process whose own address is `host`:`port`: the
// connections the server accepted (a client's sockets here have it only as their peer's).
void shut_accepted_sockets(const std::string& host, int port) {
  in_addr want{};
  const bool by_address = ::inet_pton(AF_INET, host.c_str(), &want) == 1;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == ::dirfd(dir)) continue;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) continue;
    if (ntohs(a.sin_port) == port && (!by_address || a.sin_addr.s_addr == want.s_addr)) ::shutdown(fd, SHUT_RDWR);
  }
  ::closedir(dir);
}

}  // namespace

struct FakeApi::Impl {
  httplib::Server server;
  std::thread thread;
  std::string host;
  int port = 0;
  int listener = -1;
  std::atomic<std::chrono::milliseconds::rep> reply_delay_ms{0};

  mutable std::mutex m;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::atomic<bool> stopped{false};
  // Gates replies were held on, woken when the server stops.
  std::vector<std::shared_ptr<Gate>> gates;
  std::map<std::string, Handler> routes;
  struct PrefixRoute {
    std::string method;
    std::string prefix;
    Handler handler;
  };
  std::vector<PrefixRoute> prefix_routes;
  std::map<std::string, std::deque<Reply>> queued;
  std::vector<RecordedRequest> log;
  std::size_t in_flight = 0;
  std::size_t max_in_flight = 0;

  // Counts a request while its handler runs.
  struct InFlight {
    Impl& impl;
    explicit InFlight(Impl& i) : impl(i) {
      std::lock_guard lk(impl.m);
      impl.max_in_flight = std::max(impl.max_in_flight, ++impl.in_flight);
    }
    ~InFlight() {
      std::lock_guard lk(impl.m);
      --impl.in_flight;
    }
  };

  // Waits for `d` or until the server stops; true when it stopped.
  bool sleep_or_stop(std::chrono::milliseconds d) {
    std::unique_lock lk(m);
    return stopping_cv.wait_for(lk, d, [&] { return stopping; });
  }
  void wait_for_stop() {
    std::unique_lock lk(m);
    stopping_cv.wait(lk, [&] { return stopping; });
  }

  // Holds a reply on its gate; false when the server stops first.
  bool pass(const std::shared_ptr<Gate>& gate) {
    {
      std::lock_guard lk(m);
      if (std::find(gates.begin(), gates.end(), gate) == gates.end()) gates.push_back(gate);
    }
    return gate->pass([this] { return stopped.load(); });
  }

  Reply reply_for(const RecordedRequest& r) {
    Handler h;
    {
      std::lock_guard lk(m);
      const std::string key = route_key(r.method, r.path);
      if (auto q = queued.find(key); q != queued.end() && !q->second.empty()) {
        Reply rep = std::move(q->second.front());
        q->second.pop_front();
        return rep;
      }
      if (auto it = routes.find(key); it != routes.end()) {
        h = it->second;
      } else {
        // The longest matching prefix wins.
        std::size_t best = 0;
        for (const auto& pr : prefix_routes) {
          if (pr.method != upper(r.method) || !r.path.starts_with(pr.prefix)) continue;
          if (!h || pr.prefix.size() >= best) {
            best = pr.prefix.size();
            h = pr.handler;
          }
        }
      }
    }
    if (h) return h(r);
    return Reply::json(404, {{"status", "error"}, {"error", "not found"}});
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    const InFlight counted(*this);
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    const auto q = req.target.find('?');
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.params) r.params.emplace(k, v);
    for (const auto& [k, v] : req.headers) r.headers.emplace(lower(k), v);
    r.body = req.body;
    for (const auto& [name, f] : req.files) r.parts.push_back({name, f.filename, f.content_type, f.content});
    r.remote_port = req.remote_port;
    {
      std::lock_guard lk(m);
      log.push_back(r);
    }
    Reply rep = reply_for(r);
    if (rep.gate && !pass(rep.gate)) {
      res.status = 503;
      return;
    }
    if (rep.hang) {
      wait_for_stop();
      res.status = 503;
      return;
    }
    rep.delay = std::max(rep.delay, std::chrono::milliseconds(reply_delay_ms.load()));
    if (rep.delay.count() > 0 && sleep_or_stop(rep.delay)) {
      res.status = 503;
      return;
    }
    res.status = rep.status;
    for (const auto& [k, v] : rep.headers) res.set_header(k, v);
    if (rep.truncate_at) {
      auto body = std::make_shared<std::string>(std::move(rep.body));
      const std::size_t cut = std::min(*rep.truncate_at, body->size());
      res.set_content_provider(body->size(), rep.content_type,
                               [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset < cut) sink.write(body->data() + offset, cut - offset);
                                 return false;  // ends the connection short of the announced length
                               });
      return;
    }
    if (rep.flood) {
      auto head = std::make_shared<std::string>(std::move(rep.body));
      const std::uint64_t total = *rep.flood;
      auto fill = std::make_shared<std::string>();
      const std::string unit = rep.flood_fill.empty() ? std::string("x") : rep.flood_fill;
      while (fill->size() < 64 * 1024) *fill += unit;
      auto provide = [this, head, total, fill](std::size_t offset, httplib::DataSink& sink) {
        const std::string& filler = *fill;
        if (offset >= total) {
          sink.done();
          return true;
        }
        {
          std::lock_guard lk(m);
          if (stopping) return false;
        }
        if (offset < head->size()) return sink.write(head->data() + offset, head->size() - offset);
        const std::uint64_t n = std::min<std::uint64_t>(filler.size(), total - offset);
        return sink.write(filler.data(), static_cast<std::size_t>(n));
      };
      if (rep.flood_length && total != Reply::kEndless)
        res.set_content_provider(static_cast<std::size_t>(total), rep.content_type,
                                 [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   return provide(offset, sink);
                                 });
      else
        res.set_chunked_content_provider(rep.content_type, provide);
      return;
    }
    if (rep.body_gate) {
      auto body = std::make_shared<std::string>(std::move(rep.body));
      const std::size_t before = std::min(rep.body_gate_after, body->size());
      res.set_content_provider(body->size(), rep.content_type,
                               [this, body, before, gate = rep.body_gate](std::size_t offset, std::size_t,
                                                                          httplib::DataSink& sink) {
                                 if (offset < before) return sink.write(body->data() + offset, before - offset);
                                 if (!pass(gate)) return false;
                                 return sink.write(body->data() + offset, body->size() - offset);
                               });
      return;
    }
    if (rep.drip_bytes > 0) {
      auto body = std::make_shared<std::string>(std::move(rep.body));
      const std::size_t step = rep.drip_bytes;
      const auto interval = rep.drip_interval;
      res.set_content_provider(body->size(), rep.content_type,
                               [this, body, step, interval](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (sleep_or_stop(interval)) return false;
                                 const std::size_t n = std::min(step, body->size() - offset);
                                 return sink.write(body->data() + offset, n);
                               });
      return;
    }
    res.set_content(rep.body, rep.content_type);
  }
};

FakeApi::FakeApi() : FakeApi(0) {}

FakeApi::FakeApi(int port) : FakeApi("127.0.0.1", port) {}

FakeApi::FakeApi(const std::string& host, int port) : impl_(std::make_unique<Impl>()) {
  auto* impl = impl_.get();
  impl->host = host;
  impl->server.new_task_queue = [] { return new ThreadPerConnection(); };
  // Idle connections are kept as a real server keeps them (a slow client reuses them
  // rather than connecting again); stop() ends them at once.
  impl->server.set_keep_alive_timeout(30);
  // Headers and body go out in separate writes; without this each reply waits on a delayed ACK.
  impl->server.set_tcp_nodelay(true);
  impl->server.set_keep_alive_max_count(1000);
  // A client starved of CPU may not read for seconds; the library's 5 s write limit then
  // cuts a large body short, and the test sees a fault of the server's making. stop()
  // shuts every accepted socket, so a long limit never holds a stop.
  impl->server.set_write_timeout(300, 0);
  auto h = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  impl->server.Get(".*", h);
  impl->server.Post(".*", h);
  impl->server.Put(".*", h);
  impl->server.Patch(".*", h);
  impl->server.Delete(".*", h);
  impl->server.Options(".*", h);
  impl->server.set_socket_options([impl](socket_t sock) {
    // Address reuse only: the library's default shares a port with any other listener
    // of ours, so a port another server holds would not read as taken.
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    impl->listener = sock;
  });
  if (port > 0 && impl->server.bind_to_port(host, port)) impl->port = port;
  if (impl->port <= 0) impl->port = impl->server.bind_to_any_port(host);
  if (impl->port <= 0) throw std::runtime_error("fake API: cannot bind " + host);
  // The library listens with a backlog of 5: a burst of connections past it waits for
  // the kernel's one-second retry, which a test reads as a silent server.
  if (impl->listener >= 0) ::listen(impl->listener, SOMAXCONN);
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeApi::~FakeApi() { stop(); }

void FakeApi::stop() {
  std::vector<std::shared_ptr<Gate>> gates;
  {
    std::lock_guard lk(impl_->m);
    impl_->stopping = true;
    impl_->stopped = true;
    gates = impl_->gates;
  }
  impl_->stopping_cv.notify_all();
  for (const auto& g : gates) g->wake();
  impl_->server.stop();
  // The library looks for a stop only between requests: a connection the client keeps
  // idle would hold its thread, and this join, for the whole keep-alive time.
  shut_accepted_sockets(impl_->host, impl_->port);
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeApi::port() const { return impl_->port; }

std::string FakeApi::base_url() const { return "http://" + impl_->host + ":" + std::to_string(impl_->port); }

void FakeApi::set(std::string_view method, std::string_view path, Reply reply) {
  set_handler(method, path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeApi::set_json(std::string_view method, std::string_view path, int status, const nlohmann::json& body) {
  set(method, path, Reply::json(status, body));
}

void FakeApi::set_handler(std::string_view method, std::string_view path, Handler handler) {
  std::lock_guard lk(impl_->m);
  impl_->routes[route_key(method, path)] = std::move(handler);
}

void FakeApi::set_prefix_handler(std::string_view method, std::string_view prefix, Handler handler) {
  std::lock_guard lk(impl_->m);
  impl_->prefix_routes.push_back({upper(method), std::string(prefix), std::move(handler)});
}

void FakeApi::queue(std::string_view method, std::string_view path, Reply reply) {
  std::lock_guard lk(impl_->m);
  impl_->queued[route_key(method, path)].push_back(std::move(reply));
}

void FakeApi::clear_routes() {
  std::lock_guard lk(impl_->m);
  impl_->routes.clear();
  impl_->prefix_routes.clear();
  impl_->queued.clear();
}

void FakeApi::set_reply_delay(std::chrono::milliseconds delay) { impl_->reply_delay_ms.store(delay.count()); }

std::vector<RecordedRequest> FakeApi::requests() const {
  std::lock_guard lk(impl_->m);
  return impl_->log;
}

std::vector<RecordedRequest> FakeApi::requests_to(std::string_view path) const {
  std::lock_guard lk(impl_->m);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

std::size_t FakeApi::count(std::string_view path) const { return requests_to(path).size(); }

void FakeApi::clear_log() {
  std::lock_guard lk(impl_->m);
  impl_->log.clear();
}

std::size_t FakeApi::in_flight() const {
  std::lock_guard lk(impl_->m);
  return impl_->in_flight;
}

std::size_t FakeApi::max_in_flight() const {
  std::lock_guard lk(impl_->m);
  return impl_->max_in_flight;
}

}  // namespace vella::test
