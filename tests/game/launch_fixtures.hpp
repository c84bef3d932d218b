#pragma once
// Small pack folders for the launch tests (empty jars at Maven-style paths), the
// fixed JVM options as the game must receive them, a fake `java`, and a fresh core.

#include "core/app_core.hpp"
#include "core/flags.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vella::test {

inline void touch(const std::filesystem::path& file, std::string_view content = "") {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

inline void touch_all(const std::filesystem::path& root, std::initializer_list<std::string_view> rels) {
  for (auto rel : rels) touch(root / std::string(rel));
}

// The fixed options, -Xms/-Xmx first, AlwaysPreTouch included when asked.
inline std::vector<std::string> fixed_jvm_options(std::uint32_t heap, bool pre_touch) {
  std::vector<std::string> a{"-Xms" + std::to_string(heap) + "M",
                             "-Xmx" + std::to_string(heap) + "M",
                             "-XX:+UnlockExperimentalVMOptions",
                             "-XX:+UseG1GC",
                             "-XX:G1NewSizePercent=30",
                             "-XX:G1MaxNewSizePercent=40",
                             "-XX:G1HeapRegionSize=8M",
                             "-XX:G1ReservePercent=20",
                             "-XX:G1HeapWastePercent=5",
                             "-XX:G1MixedGCCountTarget=4",
                             "-XX:G1MixedGCLiveThresholdPercent=90",
                             "-XX:G1RSetUpdatingPauseTimePercent=5",
                             "-XX:InitiatingHeapOccupancyPercent=15",
                             "-XX:SurvivorRatio=32",
                             "-XX:MaxTenuringThreshold=1",
                             "-XX:MaxGCPauseMillis=200",
                             "-XX:+ParallelRefProcEnabled"};
  if (pre_touch) a.push_back("-XX:+AlwaysPreTouch");
  a.push_back("-XX:+DisableExplicitGC");
  a.push_back("-XX:+PerfDisableSharedMem");
  return a;
}

// A stand-in for `java`: records its arguments (one per line), environment, working
// folder, session, open descriptors and umask under "record/" of its working folder, writes one
// line to each output stream, then acts on the file "fake-mode" there: "exit1",
// "term" (kills itself with SIGTERM), "crash" (writes two crash reports, exits 3),
// "wait" (until a file "release" appears), anything else exits 0.
inline constexpr std::string_view kFakeJavaScript = R"SH(#!/bin/sh
mkdir -p record
pwd > record/cwd
: > record/argv
for a in "$@"; do printf '%s\n' "$a" >> record/argv; done
env > record/env
ls /proc/$$/fd > record/fds
cut -d' ' -f6 /proc/$$/stat > record/sid
umask > record/umask
echo $$ > record/pid
echo "out line from the game"
echo "err line from the game" >&2
case "$(cat fake-mode 2>/dev/null)" in
  exit1) exit 1 ;;
  term) kill -TERM $$; sleep 5; exit 0 ;;
  crash)
    mkdir -p crash-reports
    printf 'old report' > crash-reports/crash-2020-01-01.txt
    touch -d '2020-01-01 00:00:00' crash-reports/crash-2020-01-01.txt
    printf 'Description: boom' > crash-reports/crash-2026-01-01.txt
    printf 'not a report' > crash-reports/later.log
    printf 'upper case' > crash-reports/LATER.TXT
    exit 3 ;;
  wait) while [ ! -e release ]; do sleep 0.02; done; exit 0 ;;
  *) exit 0 ;;
esac
)SH";

inline std::filesystem::path install_fake_java(const std::filesystem::path& folder) {
  const auto java = folder / "bin" / "java";
  touch(java, kFakeJavaScript);
  std::filesystem::permissions(java, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
  return java;
}

// A core on the API at `api_url`, no launch claimed and no cancel pending.
inline core::CoreHandle launch_test_core(const std::string& api_url) {
  core::cancel_requested.store(false);
  core::launch_in_progress.store(false);
  core::CoreOptions options;
  options.machine_id = [] { return std::string(64, 'a'); };
  return core::make_core_handle(core::build_app_core(api_url, options));
}

}  // namespace vella::test
