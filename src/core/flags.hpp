#pragma once
// The three process-wide flags. One byte each, false at start.

#include <atomic>

namespace vella::core {

// Set once by start-up (console mode, or VELLA_DEBUG present) before any printing
// thread exists; only read afterwards.
extern std::atomic<bool> console_logging;
// Set by game_abort, cleared by game_arm (sequentially consistent stores); the long
// steps of sync and launch read it at their checks.
extern std::atomic<bool> cancel_requested;
// Taken by the launch with an exchange; released by the launch on any early end
// or by the game's exit watcher.
extern std::atomic<bool> launch_in_progress;

}  // namespace vella::core
