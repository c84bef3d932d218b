#pragma once
// Moving the older launcher's game folder into a new place with progress, and removing
// the old folders only when nothing in them would be lost.

#include "platform/window.hpp"
#include "upkeep/legacy_paths.hpp"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace vella::upkeep {

struct TreeSize {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Regular files below `dir` and their lengths; links are not followed.
TreeSize measure_tree(const std::filesystem::path& dir);

struct TransferProgress {
  std::vector<std::string> errors;
  platform::EventSink* app = nullptr;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  // The first handled file always sends a percentage.
  std::uint64_t last_percent = std::numeric_limits<std::uint64_t>::max();
};

// Moves every file below `source` to the same place below `dest`: by renaming, or by
// copying when a rename cannot (the source then stays until the old folders go). The
// destination is a pack folder, judged as one of the game's and its links followed, as
// Play judges and follows them. A file already at the destination with the same bytes
// is left; one with other bytes is kept as it is and its source too, with an error
// line, as is a name refused or that cannot be looked at. A source folder that cannot
// be listed is named as the old installation's. Links in the source are skipped. Each
// handled file counts; "legacy:progress" carries the whole percentage when it changes.
// Last, each folder a file reached (and those above it up to the destination) and each
// file found already in place are flushed to disk, wherever the links took them; copies
// are flushed as they are made. A flush that fails is an error line.
void move_tree(const std::filesystem::path& source, const std::filesystem::path& dest, TransferProgress& progress);

// Measures, moves, then sends "legacy:progress" 100 once more; answers the error lines.
std::vector<std::string> transfer_legacy_files(platform::EventSink* app, const std::filesystem::path& source,
                                               const std::filesystem::path& dest);

struct RootRemoval {
  std::vector<std::string> removed;
  std::vector<std::string> failed;
};

// After a transfer without error lines (its files on disk by then): each old root that
// exists is removed with everything in it (links removed, not followed), but only when
// every file in it is the game folder's and has arrived with the same bytes at `dest`.
// A root holding anything else stays and is listed as failed; the game folder inside
// it, when all of it arrived, is removed on its own.
RootRemoval remove_old_roots(const LegacyLocations& at, const std::filesystem::path& dest);

}  // namespace vella::upkeep
