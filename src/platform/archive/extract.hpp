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
// separate) and a zip's links land as plain files holding their target; tar entries
// with a ".." component are skipped, leading roots and drives are stripped, and tar
// links are made as links; where the disk makes none (exFAT, FAT), a link to a file
// inside `dest` is written as a copy of that file. A link on an entry's way (the archive's own, or one another
// process put there) is followed while it stays inside `dest`; one that leads out, a
// hard link whose target lies outside, or a link to be copied that leads out, fails the
// job with
// "trying to unpack outside of destination path: {dest}".
// Permission bits are kept (without set-id bits) so that bin/java runs.
//
// Errors are the texts the page shows: "{path}: {system error}" where the disk refused
// (the archive's file, the destination, or the entry written), "i/o error: …" (reading
// the archive), "invalid Zip archive: …",
// "unsupported Zip archive: Password required to decrypt file", "Invalid checksum",
// "failed to unpack `{entry}` into `{dest}`: …" (a damaged stream, the folder rule's
// refusal), kUnpackTooLargeText past the limits, kUnpackTooDeepText for an entry path
// deeper or longer than a manifest path may be, kUnpackCancelledText once `cancelled`
// answers true (asked between entries and between blocks). A failed or cancelled unpack
// removes every file and folder it added to `dest`, however deep. Blocking.

#include "platform/owned_folder.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace vella::platform {

struct UnpackLimits {
  // A runtime unpacks to a few hundred megabytes in a few thousand files and folders;
  // far beyond that is a bomb.
  std::uint64_t max_bytes = std::uint64_t{1} << 30;
  // Entries read and folders made, together.
  std::size_t max_entries = 200'000;
};

inline constexpr const char* kUnpackTooLargeText = "archive unpacks to more than the allowed size";
inline constexpr const char* kUnpackTooDeepText = "archive holds a path deeper or longer than allowed";
inline constexpr const char* kUnpackCancelledText = "unpacking cancelled";

std::expected<void, std::string> extract_archive(const std::filesystem::path& archive,
                                                 const std::filesystem::path& dest,
                                                 const std::function<bool()>& cancelled = {},
                                                 const UnpackLimits& limits = {});

// Why an unpack failed: `local` when writing into the destination failed (the disk, a
// folder, the folder rule) or the archive's own file could not be opened, not what the
// archive holds, its limits or a cancel.
struct UnpackError {
  std::string text;  // as extract_archive gives it
  bool local = false;
  // The path a local failure is about when `text` is the system's bare error (the
  // archive's own file could not be opened, the destination or an entry could not be
  // written); else empty.
  std::filesystem::path about;
  // The file is no archive of its kind at all (not a damaged one): a download that
  // brought something else, such as a sign-in page of the network.
  bool not_archive = false;
};

// extract_archive, the failure told apart, the destination opened with `place` (what a
// refusal inside it offers).
std::expected<void, UnpackError> unpack_archive(const std::filesystem::path& archive,
                                                const std::filesystem::path& dest,
                                                const std::function<bool()>& cancelled, const UnpackLimits& limits,
                                                RefusalPlace place);

// The relative path a zip entry's stored name unpacks to (empty: the destination itself).
std::filesystem::path zip_entry_relative_path(std::string_view stored_name);

}  // namespace vella::platform
