// Runs one build_fetch the way the window does, against VELLA_API_URL, with the data
// folder under APPDATA: the crash test kills it mid-way and runs it again.
//
//   vella-fetch-run <install root> <pack folder> <files.json>
//
// Prints "ok" or "error: <text>"; exit code 0 on success, 1 on a rejection, 2 on misuse.

#include "core/app_core.hpp"
#include "core/data_folder.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatch_context.hpp"
#include "net/rest_client.hpp"
#include "platform/file_replace.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class QuietApp : public vella::platform::AppHandle {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
  std::vector<vella::platform::Window*> windows() override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace vella;
  if (argc != 4) {
    std::fprintf(stderr, "usage: vella-fetch-run <install root> <pack folder> <files.json>\n");
    return 2;
  }
  auto text = platform::read_whole_file(argv[3]);
  if (!text) return 2;
  const nlohmann::json files = nlohmann::json::parse(*text, nullptr, false);
  if (files.is_discarded()) return 2;

  const char* api = std::getenv("VELLA_API_URL");
  core::CoreOptions options;
  options.machine_id = [] { return std::string(64, '0'); };
  QuietApp app;
  ipc::DispatchContext ctx;
  ctx.core = core::make_core_handle(core::build_app_core(api ? api : "http://127.0.0.1:9", options));
  ctx.app = &app;

  const nlohmann::json args{{"packId", "pack"}, {"files", files}, {"installRoot", argv[1]},
                            {"packFolder", argv[2]}, {"token", "tok"}};
  const ipc::CommandSpec* spec = ipc::find_command("build_fetch");
  const ipc::CommandResult r = ipc::run_command(*spec, ctx, args, nullptr);
  if (!r) {
    std::printf("error: %s\n", r.error().c_str());
    return 1;
  }
  std::printf("ok\n");
  return 0;
}
