#pragma once
// Unpacking of a downloaded Java runtime archive (libarchive).
//
// The kind comes from the archive's file name, ignoring case: ".zip" is unpacked
// entry by entry with the top folder of every nested entry left out (so the runtime's
// "bin" lands directly in the destination); ".tar.gz" and ".tgz" are unpacked with
// their full paths; any other name succeeds at once and writes nothing.
//
// Whatever the archive holds, nothing is written outside `dest`: zip names keep only
// their plain components (drive, share, root, "." and ".." dropped; "/" and "\" both
// separate); tar entries with a ".." component are skipped, leading roots and drives
// are stripped, and an entry that would be written through a link, or a hard link
// whose target lies outside, fails the job with
// "trying to unpack outside of destination path: {dest}".
// Permission bits are kept (without set-id bits) so that bin/java runs.
//
// Errors are the texts the page shows: the system's I/O text, "invalid Zip archive: …",
// "unsupported Zip archive: Password required to decrypt file", "Invalid checksum",
// "failed to unpack `{entry}` into `{dest}`: …" (with the system's reason when the disk
// refused), kUnpackTooLargeText past the limits, kUnpackCancelledText once `cancelled`
// answers true (asked between entries and between blocks). A failed or cancelled unpack
// removes every file and folder it added to `dest`. Blocking.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace vella::platform {

struct UnpackLimits {
  // A runtime unpacks to a few hundred megabytes in a few thousand files; far beyond
  // that is a bomb.
  std::uint64_t max_bytes = std::uint64_t{1} << 30;
  std::size_t max_entries = 200'000;
};

inline constexpr const char* kUnpackTooLargeText = "archive unpacks to more than the allowed size";
inline constexpr const char* kUnpackCancelledText = "unpacking cancelled";

std::expected<void, std::string> extract_archive(const std::filesystem::path& archive,
                                                 const std::filesystem::path& dest,
                                                 const std::function<bool()>& cancelled = {},
                                                 const UnpackLimits& limits = {});

// The relative path a zip entry's stored name unpacks to (empty: the destination itself).
std::filesystem::path zip_entry_relative_path(std::string_view stored_name);

}  // namespace vella::platform
