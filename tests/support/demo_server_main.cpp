// The demo API: the fake API with the demo data set, on 127.0.0.1 until SIGINT/SIGTERM.
//   vella-demo-server [--port N] [--port-file FILE] [--data DIR] [--slow-java] [--slow-assets]
//                     [--classic-files N]
// Listens on port N (28760 unless given) and its mirrors on the two ports after it, each
// on a free port instead when its own is taken. Prints "http://127.0.0.1:PORT" and writes
// the port to FILE once it is listening.
// With --data (the output of scripts/demo-network.sh) it also serves what Play needs:
// packs, two download mirrors, a Java runtime, version metadata and asset objects.
// --slow-java trickles the Java runtime in over about ten seconds, to watch (or cancel) it;
// --slow-assets holds each asset object back a little, so the asset pass can be watched.
// --classic-files grows the "classic" pack to N files (bench/idle_cost.py's big pack).

#include "demo_data.hpp"
#include "demo_play.hpp"
#include "fake_api.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::string port_file;
  std::string data_dir;
  int port = vella::test::kDemoPort;
  vella::test::DemoPlayOptions play_options;
  play_options.log_sources = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--port-file") == 0 && i + 1 < argc) {
      port_file = argv[++i];
    } else if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--slow-java") == 0) {
      play_options.slow_java_downloads = -1;
    } else if (std::strcmp(argv[i], "--slow-assets") == 0) {
      play_options.object_delay = std::chrono::milliseconds(150);
    } else if (std::strcmp(argv[i], "--classic-files") == 0 && i + 1 < argc) {
      play_options.classic_files = static_cast<std::size_t>(std::atoll(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--port N] [--port-file FILE] [--data DIR] [--slow-java] [--slow-assets] [--classic-files N]\n",
                   argv[0]);
      return 2;
    }
  }
  // Block the stop signals before any thread starts, then wait for one of them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  vella::test::DemoServers servers(port);
  vella::test::FakeApi& api = servers.api;
  vella::test::seed_demo_data(api);
  if (!data_dir.empty()) {
    if (auto r = vella::test::seed_demo_play(api, data_dir, servers.mirrors(), play_options);
        !r) {
      std::fprintf(stderr, "demo data: %s\n", r.error().c_str());
      return 1;
    }
  }
  if (!port_file.empty()) {
    const std::string tmp = port_file + ".tmp";
    std::ofstream(tmp) << api.port() << "\n";
    std::rename(tmp.c_str(), port_file.c_str());
  }
  std::printf("%s\n", api.base_url().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  for (vella::test::FakeApi* server : {&servers.api, &servers.fast_mirror, &servers.slow_mirror}) server->stop();
  return 0;
}
