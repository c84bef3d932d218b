#pragma once
// What a pack folder holds right now: every regular file below it, by its path
// relative to the folder, with the SHA-256 of its content. Computed afresh each time.

#include <atomic>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace vella::sync {

// Relative path ("/"-separated) to 64 lower-case hex characters.
using Fingerprint = std::map<std::string, std::string>;

// The page recognises this text as a cancelled launch.
inline constexpr std::string_view kCancelledText = "Запуск отменён";

struct HashSettings {
  // Hashing threads; 0: one per processor (at most 16).
  unsigned workers = 0;
};

// Fills `out` with the files below `base`. `cancel` is read before every folder entry
// and before every file is hashed; a file whose hashing began is finished. Links are
// followed wherever they lead (a mods folder on another disk), but nothing another user
// could have put in place (see platform/owned_folder.hpp): a planted link or folder is
// left out, and a folder others may write without the sticky bit fails the walk with
// its refusal. No folder is walked twice and depth is bounded, so loops end. The sync's
// lock file at the top is not one of the pack's files.
// Files whose relative path is not valid UTF-8 are left out. Folders and files that
// cannot be listed, opened or read are left out. Returns false when cancelled; only
// running out of memory throws, after every hashing thread has ended.
std::expected<bool, std::string> hash_tree_files(const std::filesystem::path& base, Fingerprint& out,
                                                 const std::atomic<bool>& cancel, const HashSettings& settings = {});

// The fingerprint of the pack folder for `pack_folder` under `install_root`: empty
// when the folder is missing (cancel not consulted), kCancelledText when cancelled,
// the refusal when another user could have put the folder or a folder in it in place.
std::expected<Fingerprint, std::string> fingerprint_pack_dir(const std::filesystem::path& install_root,
                                                             std::string_view pack_folder,
                                                             const HashSettings& settings = {});

// Whether the pack folder holds an entry named "client.jar" (a folder counts); the
// refusal when the pack folder or what the name leads to is refused.
std::expected<bool, std::string> has_client_jar(const std::filesystem::path& install_root,
                                                std::string_view pack_folder);

}  // namespace vella::sync
