// Calls commands the way the window does, in a process of its own, so a test can run
// them as another user, from another folder, with the environment it chooses:
//
//   vella-command-run NAME ARGS_JSON [NAME ARGS_JSON ...]
//
// The core is built as the launcher builds it (VELLA_API_URL, the data folder from the
// environment). One line per call: "ok <reply as JSON>" or "err <text>".

#include "core/app_core.hpp"
#include "net/rest_client.hpp"
#include "support/command_harness.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fputs("usage: vella-command-run NAME ARGS_JSON [NAME ARGS_JSON ...]\n", stderr);
    return 2;
  }
  const char* api = std::getenv("VELLA_API_URL");
  vella::test::CommandHarness harness(
      vella::core::make_core_handle(vella::core::build_app_core(api ? api : std::string(vella::net::kBuiltinApiBase))));
  for (int i = 1; i + 1 < argc; i += 2) {
    const auto args = nlohmann::json::parse(argv[i + 1], nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return 2;
    const auto out = harness.call(argv[i], args);
    std::string line;
    if (!out.known)
      line = "err unknown command";
    else if (!out.reply)
      line = "err no answer";
    else if (*out.reply)
      line = "ok " + out.reply->value().dump();
    else
      line = "err " + out.reply->error();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  return 0;
}
