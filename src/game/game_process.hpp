#pragma once
// Starting the game: the command line from what lies on disk, the cleaned
// environment, the game folder as working folder, the output in logs/latest.log.

#include "game/command_line.hpp"
#include "platform/process.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace vella::game {

// The machine's memory in bytes; tests give their own.
using MemoryProbe = std::function<std::optional<std::uint64_t>()>;

// Creates "natives", the assets folder and "logs" (failures ignored), walks the
// libraries, starts Java and returns without waiting for it. The error is the
// system's text of the failed start.
std::expected<platform::ChildProcess, std::string> start_game_process(
    const GameProcessSpec& spec, const MemoryProbe& memory = platform::total_memory_bytes);

// What start_game_process would find on disk for `spec` (without creating anything).
LaunchFacts gather_launch_facts(const GameProcessSpec& spec, std::optional<std::uint64_t> total_memory_bytes);

}  // namespace vella::game
