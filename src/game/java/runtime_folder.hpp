#pragma once
// The Java runtime folders "jre-{N}" under a base folder, and the older place where
// earlier versions kept them.

#include "platform/owned_folder.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vella::game {

inline constexpr const char* kRuntimeMarker = "success-extracted-mark";

// A runtime folder ("jre-{N}" in the assets), opened as Java reads it: by path, so as one
// of the game's folders; links inside stay inside unless `links` says otherwise. What it
// holds is the runtime's: a refusal there offers to remove the runtime whole.
std::expected<platform::OwnedFolder, std::string> open_runtime_folder(
    const std::filesystem::path& folder, bool create,
    platform::FolderLinks links = platform::FolderLinks::stay_inside);

// The base holding the runtimes (the install root's "assets"), opened the same way.
std::expected<platform::OwnedFolder, std::string> open_runtime_base(
    const std::filesystem::path& base, bool create,
    platform::FolderLinks links = platform::FolderLinks::stay_inside);

// base / "jre-{major}".
std::filesystem::path runtime_folder(const std::filesystem::path& runtime_base, std::uint32_t major);

// The data folder's "runtime": where earlier versions kept the runtimes.
std::filesystem::path runtime_root();

// Moves a marked "jre-{major}" from runtime_root() into `runtime_base` when the base
// has none yet, then removes runtime_root() when it is left empty. Every failure is
// ignored (a move across file systems fails and the runtime is fetched instead).
void migrate_runtime(const std::filesystem::path& runtime_base, std::uint32_t major,
                     const std::filesystem::path& old_root = runtime_root());

// What a runtime folder holds for Java: its executable, none (not there, not ready), or
// as the error a refusal of the folder rule or platform::runtime_unchecked_text, never taken for
// "not there".
using RuntimeJava = std::expected<std::optional<std::filesystem::path>, std::string>;

// The Java executable of "jre-{major}" when that folder holds the marker and one. The
// folder is judged whole first, as Java reads it by path: a refusal of the base, of
// "jre-{major}", of the marker or of anything below the folder is the error.
RuntimeJava ready_runtime(const std::filesystem::path& runtime_base, std::uint32_t major);

// The same judgment and search without the marker: what a fresh unpack is answered by.
RuntimeJava judged_runtime(const std::filesystem::path& runtime_base, std::uint32_t major);

// The first runnable "bin/java" (a regular file with an execute bit, inside `folder`
// even when reached through links) in `folder`, else in one of its direct sub-folders
// (in listing order). A refusal on the way is the error, and so is a `folder` that is
// there but cannot be listed (platform::runtime_unchecked_text).
RuntimeJava find_java_binary(const std::filesystem::path& folder);

// "installed_at: 2026-12-13 18:20:05.123 UTC" (fraction only when not zero: 3, 6 or 9 digits).
std::string marker_text(std::chrono::system_clock::time_point t);

}  // namespace vella::game
