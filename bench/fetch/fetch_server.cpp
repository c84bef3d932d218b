// The loopback download source of bench/fetch: generated files held in memory, served
// on two ports (one answering at once, one waiting before each reply) by a large
// thread pool, with no copy of a body per request.
//
//   fetch-bench-server --set a|b --delay-ms 20 --manifest out.json
//
// Prints "<fast port> <delayed port>" and serves until stdin closes.

#include "platform/crypto.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>

namespace {

struct Corpus {
  std::map<std::string, std::string> files;  // path -> body
};

std::string generate(std::size_t n, std::uint64_t seed) {
  std::string s(n, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(s.data() + i, &x, 8);
  }
  return s;
}

Corpus make_corpus(const std::string& set) {
  Corpus c;
  if (set == "a") {
    std::uint64_t x = 12345;
    for (int i = 0; i < 2000; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      const std::size_t size = 1024 + (x >> 33) % (63 * 1024 + 1);  // 1..64 KiB
      c.files[fmt::format("mods/small/f{:04}.jar", i)] = generate(size, static_cast<std::uint64_t>(i) + 1);
    }
  } else {
    for (int i = 0; i < 20; ++i)
      c.files[fmt::format("resourcepacks/big{:02}.zip", i)] = generate(50u << 20, static_cast<std::uint64_t>(i) + 7);
  }
  return c;
}

void serve(httplib::Server& server, const Corpus& corpus, std::chrono::milliseconds delay) {
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(100000);
  server.set_keep_alive_timeout(30);
  server.Get(R"(/download/(.*))", [&corpus, delay](const httplib::Request& req, httplib::Response& res) {
    auto it = corpus.files.find(req.matches[1].str());
    if (it == corpus.files.end()) {
      res.status = 404;
      return;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    const std::string* body = &it->second;
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               const std::size_t n = std::min<std::size_t>(length, 1u << 20);
                               return sink.write(body->data() + offset, n);
                             });
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string set = "a", manifest_path;
  int delay_ms = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--set") set = argv[i + 1];
    if (k == "--delay-ms") delay_ms = std::atoi(argv[i + 1]);
    if (k == "--manifest") manifest_path = argv[i + 1];
  }
  const Corpus corpus = make_corpus(set);
  nlohmann::json manifest = nlohmann::json::array();
  for (const auto& [path, body] : corpus.files)
    manifest.push_back({{"path", path}, {"sha256", vella::crypto::sha256_hex(body)}, {"size", body.size()}});
  if (!manifest_path.empty()) std::ofstream(manifest_path) << manifest.dump();

  httplib::Server fast, delayed;
  serve(fast, corpus, std::chrono::milliseconds{0});
  serve(delayed, corpus, std::chrono::milliseconds{delay_ms});
  const int p1 = fast.bind_to_any_port("127.0.0.1");
  const int p2 = delayed.bind_to_any_port("127.0.0.1");
  std::thread t1([&] { fast.listen_after_bind(); });
  std::thread t2([&] { delayed.listen_after_bind(); });
  std::printf("%d %d\n", p1, p2);
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  fast.stop();
  delayed.stop();
  t1.join();
  t2.join();
  return 0;
}
