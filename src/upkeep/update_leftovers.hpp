#pragma once
// Removal, at start-up, of what earlier self-updates left beside the executable.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace vella::upkeep {

// Names the self-update gives its files; the swap and the sweep share them.
inline constexpr std::string_view kUpdateDownloadPrefix = "VellaquintLauncher_update_";
inline constexpr std::string_view kUpdateDownloadSuffix = ".tmp";
inline constexpr std::string_view kSwapScriptPrefix = "update_";
// The replaced executable: "<exe name>.<process id>.old".
inline constexpr std::string_view kMovedAsideSuffix = ".old";
// The fallback swap script is a shell script here, a batch file on Windows.
#ifdef _WIN32
inline constexpr std::string_view kSwapScriptSuffix = ".bat";
#else
inline constexpr std::string_view kSwapScriptSuffix = ".sh";
#endif

// True when a folder entry of this name is an update leftover of `exe_name`: exactly
// one of the numbered names above ("<exe>.<digits>.old", the download, the swap
// script); never `exe_name` itself.
bool is_update_leftover(std::string_view name, std::string_view exe_name);

struct SweepLimits {
  int passes = 10;
  std::chrono::milliseconds pause{2000};
  // Waits out the pause between two passes.
  std::function<void(std::chrono::milliseconds)> wait = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

// Deletes the leftovers in `dir` (one level), retrying those that cannot be deleted
// yet in later passes; stops after a pass without a failed deletion, when the folder
// cannot be listed, or after the last pass. Reports nothing. Answers the passes run.
int sweep_update_leftovers(const std::filesystem::path& dir, const std::string& exe_name,
                           const SweepLimits& limits = {});

// Starts the sweep for the running executable on a detached thread. False only when
// the thread could not be started; no executable path or no parent means no sweep.
bool start_update_leftovers_sweep(const std::filesystem::path& exe_path);

}  // namespace vella::upkeep
