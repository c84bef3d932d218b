#pragma once
// The walk through the folders the launcher works in, and on the way to them from "/":
// one part at a time, each folder and entry judged from the descriptor it was opened
// by, and that descriptor the one used. Every path into a folder the launcher owns is
// resolved here, so the rule below is kept in this one place.
//
// What a folder's entries may be trusted with depends on who else may change them:
// - others may write it without the sticky bit: anyone there may rename any entry, the
//   player's own too, so nothing in it is followed, listed, written or removed, and the
//   refusal names the folder, its mode and what to change;
// - others may write it with the sticky bit: each may rename only their own entries, so
//   a link or folder there counts only when the player, root or the folder's owner made
//   it; another user's is planted and refused like a dangling link (a file is not
//   judged: it leads nowhere else);
// - otherwise every entry is the player's or its owner's doing.
// "Others may write": the world write bit, or the group write bit with a group that has a
// member other than the player, root and the folder's owner (Debian gives every user a
// private group and umask 002, so most players' folders are 0775).

#include "platform/linux/unique_fd.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vella::platform {

// Links followed in one resolution at most, as the kernel's own limit.
inline constexpr int kMaxLinks = 40;

enum class Writers {
  player,  // the player, root, the folder's owner or a private group
  sticky,  // others too, each only over their own entries
  anyone,  // others, over every entry
};

Writers writers_of(const struct stat& folder);

// A folder or entry held by descriptor, with the metadata read from that descriptor and
// its path for messages. A folder's writers are judged once, from that same reading.
struct Held {
  UniqueFd fd;
  struct stat st {};
  std::filesystem::path shown;
  Writers writers = Writers::player;
};

// A step that failed: the system's error number, or 0 when the rule refused.
struct WalkError {
  int err = 0;
  std::string text;
};

WalkError os_walk_error(int err);

// Holds `fd` (its metadata read now), a second descriptor for `from`.
std::expected<Held, WalkError> hold(UniqueFd fd, std::filesystem::path shown);
std::expected<Held, WalkError> copy(const Held& from);

// Fails when nothing may be taken from the folder `dir`.
std::expected<void, WalkError> judge(const Held& dir);

// Whether `entry`, found in the folder `dir`, is a link or folder another user put in
// a sticky shared folder.
bool planted(const Held& dir, const struct stat& entry);

// The entry `name` of `dir` itself, never followed, once `dir` is judged; a planted
// one is refused.
std::expected<Held, WalkError> take(const Held& dir, const std::string& name);

// One part of a path to resolve. Only the path's own parts may be made, never those of
// a link's target.
struct Part {
  std::string name;
  bool makeable = false;
};

// Resolves `parts` from the folder `start`: links followed wherever they lead (absolute
// and relative targets, ".." as the file system means it, at most `links` links in all,
// counted down), nothing planted on the way, nothing taken from a folder anyone may
// write. Given `made`, missing makeable folders are made and counted there.
std::expected<Held, WalkError> resolve(Held start, std::deque<Part> parts, int& links,
                                       std::atomic<std::uint64_t>* made = nullptr);

// What the link `link`, taken from `dir`, leads to, its target read from that very link.
std::expected<Held, WalkError> follow(const Held& dir, const Held& link, int& links);

// The folder at `path` (made absolute from the working folder), walked from "/" with
// every folder on the way judged and the links on it followed; missing folders are made
// when `create`.
std::expected<Held, WalkError> open_from_top(const std::filesystem::path& path, bool create);

// The refusal texts; every one begins "refused: ".
std::string planted_text(const std::filesystem::path& entry);
bool is_untrusted_refusal(std::string_view error);

// Where the descriptor's file really is, for messages; `fallback` when that is unknown.
std::filesystem::path real_path_of(int fd, const std::filesystem::path& fallback);

}  // namespace vella::platform
