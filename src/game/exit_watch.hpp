#pragma once
// Following a started game to its end: the launcher comes back, and the page hears
// "game:exit" or "game:crash" with the best crash text there is.

#include "platform/process.hpp"
#include "platform/window.hpp"

#include <filesystem>
#include <future>
#include <string>

namespace vella::game {

struct CrashText {
  std::string text;
  // Empty when neither a report nor the log was found.
  std::string path;
};

// The newest "crash-reports/*.txt" (its first 4000 characters), else the last 40 lines
// of "logs/latest.log", else the fixed sentence with the exit code. Both are read through
// the walk that judges the pack: regular files of the game's only, no link at their name
// followed; a refused folder or report moves the search on to the log.
// `install_root`: the one the pack lies under (empty: the pack's parent).
CrashText find_crash_text(const std::filesystem::path& game_folder, int exit_code,
                          const std::filesystem::path& install_root = {});

// Waits for the game, then waits for `answered` (the launch's reply is out), clears
// launch_in_progress, shows the launcher and sends exactly one of "game:exit" (code 0)
// and "game:crash". A failed wait is a crash carrying the system's text, code -1.
// Blocks for as long as the game runs: give it a thread of its own.
void watch_game_exit(platform::ChildProcess process, platform::AppHandle& app,
                     const std::filesystem::path& game_folder, std::shared_future<void> answered = {},
                     const std::filesystem::path& install_root = {});

}  // namespace vella::game
