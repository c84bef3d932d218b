// Times one build_fetch through the command layer, as the window runs it, against the
// bench's loopback source, and reports the memory it took above the idle process.
//
//   fetch-bench-client <api base> <manifest.json> <install root>
//
// Prints "seconds=<s> idle_rss_kb=<k> peak_rss_kb=<k> result=<ok|error text>".

#include "core/app_core.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatch_context.hpp"
#include "platform/file_replace.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}

class CountingApp : public vella::platform::AppHandle {
 public:
  void emit(std::string_view, const nlohmann::json&) override { ++events; }
  std::vector<vella::platform::Window*> windows() override { return {}; }
  std::atomic<int> events{0};
};

}  // namespace

int main(int argc, char** argv) {
  using namespace vella;
  if (argc != 4) return 2;
  auto text = platform::read_whole_file(argv[2]);
  if (!text) return 2;
  nlohmann::json files = nlohmann::json::parse(*text);

  core::CoreOptions options;
  options.machine_id = [] { return std::string(64, '0'); };
  CountingApp app;
  ipc::DispatchContext ctx;
  ctx.core = core::make_core_handle(core::build_app_core(argv[1], options));
  ctx.app = &app;
  const nlohmann::json args{{"packId", "bench"}, {"files", files}, {"installRoot", argv[3]},
                            {"packFolder", "pack"}, {"token", "t"}};
  const ipc::CommandSpec* spec = ipc::find_command("build_fetch");

  const long idle = status_kb("VmRSS:");
  const auto t0 = std::chrono::steady_clock::now();
  const ipc::CommandResult r = ipc::run_command(*spec, ctx, args, nullptr);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("seconds=%.3f idle_rss_kb=%ld peak_rss_kb=%ld events=%d result=%s\n", s, idle, status_kb("VmHWM:"),
              app.events.load(), r ? "ok" : r.error().c_str());
  return r ? 0 : 1;
}
