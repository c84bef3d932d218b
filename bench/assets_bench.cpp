// The game-asset pass against the strongest fair baseline on the same work: about
// 3,400 objects (~300 MB, sizes drawn like a real game's index: mostly small, a long tail
// of music) served from memory by a loopback server, each checked against its SHA-1.
//
//   build/bench/assets_bench [rounds]
//   build/bench/assets_bench serve [urls.txt]   (serve the objects for trying clients by hand)
//
// In one run, samples interleaved and the order turning each round (min / median / max):
//   - download_game_assets (24 at a time, digest checked as it writes, no sync);
//   - curl -Z with 24 transfers into the same kind of folder, then a SHA-1 pass over the
//     output (sha1sum -c, one process per core): the baseline of the ratio;
//   - aria2c -j24 --file-allocation=none with its checksums, on the same file system (a
//     second row: it writes and syncs a control file for every object).

#include "game/assets/game_assets.hpp"
#include "platform/crypto.hpp"
#include "support/temp_dir.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vella;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kObjects = 3400;
constexpr double kTotalBytes = 300.0 * 1024 * 1024;

struct Store {
  std::map<std::string, std::string> by_hash;  // hash -> bytes
  std::string index_json;
  std::uint64_t total = 0;
};

Store make_store() {
  std::mt19937_64 rng(20261213);
  std::lognormal_distribution<double> size_dist(std::log(24.0 * 1024), 1.7);
  std::vector<double> sizes(kObjects);
  for (auto& s : sizes) s = std::min(size_dist(rng), 24.0 * 1024 * 1024);
  double sum = 0;
  for (double s : sizes) sum += s;
  Store st;
  nlohmann::json objects = nlohmann::json::object();
  for (std::size_t i = 0; i < kObjects; ++i) {
    const auto n = static_cast<std::size_t>(std::max(64.0, sizes[i] * kTotalBytes / sum));
    std::string bytes(n, '\0');
    for (std::size_t off = 0; off < n; off += 8) {
      const std::uint64_t w = rng();
      std::memcpy(bytes.data() + off, &w, std::min<std::size_t>(8, n - off));
    }
    const std::string hash = crypto::sha1_hex(bytes);
    objects[fmt::format("minecraft/asset/{}.bin", i)] = {{"hash", hash}, {"size", n}};
    st.total += n;
    st.by_hash.emplace(hash, std::move(bytes));
  }
  st.index_json = nlohmann::json{{"objects", objects}}.dump();
  return st;
}

// cpp-httplib listens with a backlog of 5: a burst of 24 connects overflows it and the
// dropped ones come back only after the 1 s SYN retry, which would time the server, not
// the clients. Listening again on the same socket raises the backlog.
void widen_backlog(int port) {
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(e.path().filename().c_str());
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int listening = 0;
    socklen_t ilen = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &ilen) == 0 && listening)
      ::listen(fd, 4096);
  }
}

class Server {
 public:
  explicit Server(const Store& store) {
    srv_.new_task_queue = [] { return new httplib::ThreadPool(256); };
    srv_.set_tcp_nodelay(true);
    srv_.set_keep_alive_max_count(100000);
    srv_.set_keep_alive_timeout(1);
    srv_.Get("/mc/game/version_manifest_v2.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(nlohmann::json{{"versions", {{{"id", "1.20.1"}, {"url", base() + "/v/1.20.1.json"}}}}}.dump(),
                      "application/json");
    });
    srv_.Get("/v/1.20.1.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(nlohmann::json{{"assetIndex", {{"id", "5"}, {"url", base() + "/idx/5.json"}}}}.dump(),
                      "application/json");
    });
    srv_.Get("/idx/5.json", [&store](const httplib::Request&, httplib::Response& res) {
      res.set_content(store.index_json, "application/json");
    });
    srv_.Get(R"(/objects/([0-9a-f]{2})/([0-9a-f]{40}))", [&store](const httplib::Request& req, httplib::Response& res) {
      const auto it = store.by_hash.find(req.matches[2]);
      if (it == store.by_hash.end()) {
        res.status = 404;
        return;
      }
      const std::string* body = &it->second;
      // Straight from memory, no copy per request.
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, std::min<std::size_t>(length, 256 * 1024));
                               });
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    widen_backlog(port_);
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    srv_.stop();
    thread_.join();
  }
  std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
};

class NullSink : public platform::EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

double run_launcher(const Server& server, const fs::path& dir, std::size_t expected) {
  fs::remove_all(dir);
  game::AssetsConfig cfg;
  cfg.meta_url = server.base();
  cfg.objects_url = server.base() + "/objects";
  NullSink sink;
  const auto t0 = Clock::now();
  const auto r = game::download_game_assets_with(cfg, sink, dir, "1.20.1");
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir / "objects")) files += e.is_regular_file();
  if (!r || files != expected) fmt::print(stderr, "launcher run incomplete: {} files of {}\n", files, expected);
  return secs;
}

double run_aria2c(const Server& server, const Store& store, const fs::path& dir, const fs::path& list) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    std::ofstream out(list);
    for (const auto& [hash, bytes] : store.by_hash)
      out << server.base() << "/objects/" << hash.substr(0, 2) << "/" << hash << "\n  dir=" << (dir / hash.substr(0, 2)).string()
          << "\n  out=" << hash << "\n  checksum=sha-1=" << hash << "\n";
  }
  const std::string cmd = fmt::format(
      "aria2c -j24 -x1 --input-file={} --console-log-level=error --summary-interval=0 --download-result=hide "
      "--allow-overwrite=true --auto-file-renaming=false --file-allocation=none --max-tries=3 --retry-wait=0 "
      "--no-conf=true --check-certificate=false --quiet=true",
      list.string());
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (rc != 0) fmt::print(stderr, "aria2c exited with {}\n", rc);
  return secs;
}

// How fast the server can serve the same URLs at all: four curl processes, each with
// 24 transfers at once, bodies thrown away. Well above the figures below means the
// server is not what limits them.
double run_curl_check(const Server& server, const Store& store, const fs::path& dir) {
  constexpr int kProcs = 4;
  std::vector<std::ofstream> outs;
  for (int p = 0; p < kProcs; ++p) outs.emplace_back(dir / fmt::format("curl{}.cfg", p));
  int i = 0;
  for (const auto& [hash, bytes] : store.by_hash)
    outs[static_cast<std::size_t>(i++ % kProcs)] << "url = \"" << server.base() << "/objects/" << hash.substr(0, 2) << "/"
                                                 << hash << "\"\noutput = \"/dev/null\"\n";
  outs.clear();
  std::string cmd = "(";
  for (int p = 0; p < kProcs; ++p)
    cmd += fmt::format("curl -s --no-progress-meter -Z --parallel-max 24 --parallel-immediate -K {} & ", (dir / fmt::format("curl{}.cfg", p)).string());
  cmd += "wait) > /dev/null 2>&1";
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (rc != 0) fmt::print(stderr, "curl exited with {}\n", rc);
  return secs;
}

// The baseline: one curl with 24 transfers writing every object where the pass puts it,
// then every SHA-1 checked, one sha1sum process per core.
double run_curl_sha1(const Server& server, const Store& store, const fs::path& dir, const fs::path& work) {
  fs::remove_all(dir);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  {
    std::ofstream cfg(work / "curl-objects.cfg");
    std::vector<std::ofstream> sums;
    for (unsigned c = 0; c < cores; ++c) sums.emplace_back(work / fmt::format("sums{}.txt", c));
    unsigned i = 0;
    for (const auto& [hash, bytes] : store.by_hash) {
      const fs::path out = dir / hash.substr(0, 2) / hash;
      cfg << "url = \"" << server.base() << "/objects/" << hash.substr(0, 2) << "/" << hash << "\"\noutput = \""
          << out.string() << "\"\n";
      sums[i++ % cores] << hash << "  " << out.string() << "\n";
    }
  }
  std::string check = "(";
  for (unsigned c = 0; c < cores; ++c)
    check += fmt::format("sha1sum -c --quiet --strict {} & ", (work / fmt::format("sums{}.txt", c)).string());
  check += "wait)";
  const std::string cmd = fmt::format("curl -s --no-progress-meter -f -Z --parallel-max 24 --create-dirs -K {} && {}",
                                      (work / "curl-objects.cfg").string(), check);
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (rc != 0) fmt::print(stderr, "curl + sha1sum exited with {}\n", rc);
  return secs;
}

struct Spread {
  double min, median, max;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const bool serve_only = argc > 1 && std::string_view(argv[1]) == "serve";
  const int rounds = argc > 1 && !serve_only ? std::max(1, std::atoi(argv[1])) : 3;
  fmt::print("preparing {} objects...\n", kObjects);
  const Store store = make_store();
  fmt::print("{} objects, {:.1f} MB\n", store.by_hash.size(), static_cast<double>(store.total) / 1048576.0);
  Server server(store);
  test::TempDir tmp;
  if (serve_only) {
    // For trying other clients by hand: the URL list goes to the given file, closed
    // before the wait so a reader sees all of it.
    {
      std::ofstream out(argc > 2 ? argv[2] : "urls.txt");
      for (const auto& [hash, bytes] : store.by_hash)
        out << server.base() << "/objects/" << hash.substr(0, 2) << "/" << hash << "\n";
    }
    fmt::print("serving on {}\n", server.base());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::hours(1));
    return 0;
  }
  std::vector<double> ours, curl, aria;
  const double server_check = run_curl_check(server, store, tmp.path());
  fmt::print("server check: 4 x curl -Z (24 at once each, to /dev/null) {:.2f} s ({:.0f} MB/s)\n", server_check,
             static_cast<double>(store.total) / 1048576.0 / server_check);
  for (int i = 0; i < rounds; ++i) {
    // The order turns each round so a busy machine weighs on every client alike.
    auto launcher = [&] { ours.push_back(run_launcher(server, tmp.path() / "launcher", store.by_hash.size())); };
    auto baselines = [&] {
      curl.push_back(run_curl_sha1(server, store, tmp.path() / "curl", tmp.path()));
      aria.push_back(run_aria2c(server, store, tmp.path() / "aria2c", tmp.path() / "urls.txt"));
    };
    if (i % 2 == 0) {
      launcher();
      baselines();
    } else {
      baselines();
      launcher();
    }
    fmt::print("round {}: download_game_assets {:.2f} s, curl -Z + sha1sum {:.2f} s, aria2c -j24 {:.2f} s\n", i + 1,
               ours.back(), curl.back(), aria.back());
  }
  const double mb = static_cast<double>(store.total) / 1048576.0;
  auto row = [mb](const char* name, const Spread& s) {
    fmt::print("  {:34} median {:6.2f} s ({:4.0f} MB/s), min {:.2f}, max {:.2f}\n", name, s.median, mb / s.median,
               s.min, s.max);
  };
  const Spread o = spread(ours), c = spread(curl), a = spread(aria);
  fmt::print("{} rounds:\n", rounds);
  row("download_game_assets", o);
  row("curl -Z --parallel-max 24 + sha1sum", c);
  row("aria2c -j24 --file-allocation=none", a);
  fmt::print("ratio (medians): {:.2f} against curl -Z + SHA-1 pass; {:.2f} against aria2c -j24\n",
             o.median / c.median, o.median / a.median);
  return 0;
}
