// The demo API: the fake API with the demo data set, on 127.0.0.1 until SIGINT/SIGTERM.
//   vella-demo-server [--port-file FILE]
// Prints "http://127.0.0.1:PORT" and writes the port to FILE once it is listening.

#include "demo_data.hpp"
#include "fake_api.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::string port_file;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port-file") == 0 && i + 1 < argc) {
      port_file = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--port-file FILE]\n", argv[0]);
      return 2;
    }
  }
  // Block the stop signals before any thread starts, then wait for one of them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  vella::test::FakeApi api;
  vella::test::seed_demo_data(api);
  if (!port_file.empty()) {
    const std::string tmp = port_file + ".tmp";
    std::ofstream(tmp) << api.port() << "\n";
    std::rename(tmp.c_str(), port_file.c_str());
  }
  std::printf("%s\n", api.base_url().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  api.stop();
  return 0;
}
