#pragma once
// Starting the game: the command line from what lies on disk, the cleaned
// environment, the judged game folder as working folder, the output in logs/latest.log.

#include "game/command_line.hpp"
#include "platform/owned_folder.hpp"
#include "platform/process.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace vella::game {

// The machine's memory in bytes; tests give their own.
using MemoryProbe = std::function<std::optional<std::uint64_t>()>;

// Makes "natives" (a failure ends the start), the assets folder and "logs" through the
// walk that judges them, judges "natives" whole and the assets' "objects" and "indexes",
// walks the libraries, starts Java in the pack folder it opened (its umask the
// launcher's with 022 added) and returns without waiting for it. Every path must be
// absolute. The error is a refusal of the folder rule (of anything Java would be given:
// the client jar, the agent, a jar, natives, the assets), whole; the text of a start
// with nothing on the class path; or the system's text of what failed after the path it
// is about ("{path}: {error}": the pack folder, natives, the Java executable).
std::expected<platform::ChildProcess, std::string> start_game_process(
    const GameProcessSpec& spec, const MemoryProbe& memory = platform::total_memory_bytes);

// What start_game_process finds in the pack folder for `spec` (without creating
// anything); a refusal of the folder rule (of the client jar, the agent, a jar or a
// folder of them) is the error, never taken for a missing file.
std::expected<LaunchFacts, std::string> gather_launch_facts(const platform::OwnedFolder& pack,
                                                            const GameProcessSpec& spec,
                                                            std::optional<std::uint64_t> total_memory_bytes);
// The same, opening spec.game_folder; a missing pack folder holds nothing.
std::expected<LaunchFacts, std::string> gather_launch_facts(const GameProcessSpec& spec,
                                                            std::optional<std::uint64_t> total_memory_bytes);

}  // namespace vella::game
