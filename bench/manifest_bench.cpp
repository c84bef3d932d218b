// build_diff on a manifest of 99,999 real entries (23.5 MiB): the launcher's peak memory
// growth and time for the diff of a new install (every file planned) and of a complete
// pack (nothing planned). The manifest is served from a child process on loopback, so
// the figures hold only what the launcher itself takes.
//
//   build/bench/manifest_bench [--entries 99999]

#include "core/app_core.hpp"
#include "platform/crypto.hpp"
#include "support/command_env.hpp"
#include "support/command_harness.hpp"
#include "support/fake_api.hpp"
#include "support/fake_routes.hpp"
#include "support/peak_memory.hpp"

#include <fmt/format.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace test = vella::test;
namespace core = vella::core;
using json = nlohmann::json;

namespace {

constexpr const char* kFilesPath = "/api/client/catalog/packs/techno/files";

std::string entry_path(std::size_t i) {
  return fmt::format("libraries/org/group{:03}/artifact-{:05}/1.{}/artifact-{:05}.jar", i % 997, i, i % 13, i);
}

std::string manifest_text(std::size_t entries) {
  std::string body = R"({"checked_paths":["mods","libraries"],"entries":[)";
  for (std::size_t i = 0; i < entries; ++i) {
    const std::string path = entry_path(i);
    body += fmt::format(R"({{"path":"{}","sha256":"{}","bytes":{},"url":"/download/{}"}},)", path,
                        vella::crypto::sha256_hex(path), 1000 + i, path);
  }
  body.back() = ']';
  body += "}";
  return body;
}

// Serves the manifest until the parent closes the pipe; writes the port first.
[[noreturn]] void serve(std::size_t entries, int port_fd, int quit_fd) {
  const std::string body = manifest_text(entries);
  test::FakeApi api;
  test::serve_mirror_list(api, {});
  api.set("GET", kFilesPath, test::Reply{.status = 200, .body = body});
  const std::string line = fmt::format("{} {}\n", api.base_url(), body.size());
  (void)!::write(port_fd, line.data(), line.size());
  char c;
  while (::read(quit_fd, &c, 1) > 0) {
  }
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t entries = 99'999;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--entries") == 0) entries = std::strtoull(argv[i + 1], nullptr, 10);

  int port_pipe[2], quit_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(quit_pipe) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(quit_pipe[1]);
    serve(entries, port_pipe[1], quit_pipe[0]);
  }
  ::close(quit_pipe[0]);
  char buf[256] = {};
  std::size_t got = 0;
  while (got < sizeof buf - 1) {
    const ssize_t n = ::read(port_pipe[0], buf + got, sizeof buf - 1 - got);
    if (n <= 0 || std::strchr(buf, '\n') != nullptr) break;
    got += static_cast<std::size_t>(n);
  }
  char base[200] = {};
  unsigned long long bytes = 0;
  if (std::sscanf(buf, "%199s %llu", base, &bytes) != 2) return 1;

  {
    test::CommandEnv env{base};
    core::CoreOptions options;
    options.machine_id = [] { return std::string(64, 'a'); };
    test::CommandHarness harness(core::make_core_handle(core::build_app_core(base, options)));

    json known = json::object();
    for (std::size_t i = 0; i < entries; ++i) known[entry_path(i)] = vella::crypto::sha256_hex(entry_path(i));
    fmt::print("manifest: {} entries, {:.1f} MiB\n", entries, static_cast<double>(bytes) / test::kMiB);
    for (const auto& [name, hashes] : {std::pair{"new install", json::object()}, std::pair{"complete pack", known}}) {
      const json args{{"packId", "techno"}, {"knownHashes", hashes}, {"checkedPaths", json::array()},
                      {"enabledOptional", json::array()}, {"token", ""}, {"forceUpdate", json::array()}};
      ::malloc_trim(0);  // what an earlier case freed does not hide this one's growth
      test::reset_peak_memory();
      const auto before = test::peak_memory_bytes();
      const auto start = std::chrono::steady_clock::now();
      auto out = harness.call("build_diff", args, std::chrono::minutes(10));
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const auto grew = test::peak_memory_bytes() - before;
      const bool ok = out.reply && *out.reply;
      const std::size_t planned = ok ? (**out.reply).at("download").size() : 0;
      fmt::print("{:14}: {} files planned, peak growth {:.0f} MiB, {:.2f} s{}\n", name, planned,
                 static_cast<double>(grew) / test::kMiB, secs, ok ? "" : " (FAILED)");
    }
  }
  ::close(quit_pipe[1]);
  ::waitpid(child, nullptr, 0);
  return 0;
}
