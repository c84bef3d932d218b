#pragma once
// The walk through the folders the launcher works in, and on the way to them from "/":
// one part at a time, each folder and entry judged from the descriptor it was opened
// by, and that descriptor the one used. Every path into a folder the launcher owns is
// resolved here, so the rule below is kept in this one place.
//
// Only what other users can reach matters. A folder lies within their reach when every
// folder from "/" down to it lets someone besides the player and root search it: the
// world's x, the group's x with a group that has another member, an access-ACL entry
// granting x (through the mask) to another user or to such a group, or simply being
// another user's. An ACL that cannot be read lets others in. Out of their reach, a folder
// and everything below it are the player's whatever the owner and mode; a link's target
// is judged from "/" again.
//
// Within reach:
// - a folder another user owns is theirs to rename anything in: nothing in it is used;
// - a folder others may write (the world's w; the owning group's w with a group that has
//   another member; an ACL entry granting w through the mask to another user or to such
//   a group) is refused the same way, except that on the way to a folder, with the
//   sticky bit, each may rename only their own entries: there only the player's and
//   root's entries count, and another user's is planted;
// - the game's own folders (opened as such, everything below them, and the folder a link
//   in them leads to) have no sticky exception: Java and the game read them by path;
// - so the files in them, and a file a link in them leads to, are judged too: one another
//   user owns or may write is not used.

#include "platform/linux/unique_fd.hpp"
#include "platform/refusal_text.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vella::platform {

// Links followed in one resolution at most, as the kernel's own limit.
inline constexpr int kMaxLinks = 40;

enum class Writers {
  player,   // no one else, or no one else can reach it
  sticky,   // others too, each only over their own entries (a shared folder on the way)
  refused,  // nothing in it may be used
};

// The OwnedFolder a walk goes on beneath: what its files are and where it really is.
struct FolderPlace {
  RefusalPlace place;
  std::string real_root;
};

// Where a folder or file was opened: whether the folders above it down from "/" are all
// within other users' reach, whether it is one of the game's own, whether a link in one
// of them led to it, and who the player is (the effective user when the walk began, asked
// once rather than for every entry; every walk's start sets it).
struct Place {
  bool reach_above = true;
  bool game = false;
  bool target = false;
  uid_t player = static_cast<uid_t>(-1);
  // What a refusal says beyond the thing: the OwnedFolder it lies under (its refusal
  // place and real root), the first link that led out of the game's folders on the way to
  // it (as shown), and whether its folder is a game folder of the player's. Shared, so
  // that passing them down costs nothing per entry.
  std::shared_ptr<const FolderPlace> folder;
  std::shared_ptr<const std::filesystem::path> link;
  bool in_players_folder = false;
};

// Who besides the player and root may change what a folder within reach holds, or a
// file of the game's within reach; the first that applies, in the order the refusal
// names them.
struct Why {
  enum Kind { none, owner, world, group, acl_user, acl_group, acl_unreadable } kind = none;
  unsigned id = 0;     // the ACL entry's user or group
  unsigned perms = 0;  // the ACL entry's own permissions (4 read, 2 write, 1 search)
  std::string reason;  // why the ACL could not be read
};

// A folder or entry held by descriptor, with the metadata read from that descriptor and
// its path for messages. A folder, or a file of the game's, is judged once, from that
// same reading.
struct Held {
  UniqueFd fd;
  struct stat st {};
  std::filesystem::path shown;
  Place at;
  bool reach = true;  // a folder: within other users' reach
  Why why;
  Writers writers = Writers::player;
};

// A step that failed: the system's error number, or 0 when the rule refused.
struct WalkError {
  int err = 0;
  std::string text;
};

WalkError os_walk_error(int err);
// "Not a directory", naming the part of the path that is not a folder (`shown`): the
// thing the player can move away, not the path being written below it.
WalkError not_a_folder(const std::filesystem::path& shown);

// Holds `fd` (its metadata read now), opened at `at`; a second descriptor for `from`.
std::expected<Held, WalkError> hold(UniqueFd fd, std::filesystem::path shown, Place at);
std::expected<Held, WalkError> copy(const Held& from);

// Where an entry of the folder `dir` lies.
Place below(const Held& dir);

// Makes the folder or file `h` one of the game's own, judged as such; `target`: a link
// in one of them led to it.
void make_game(Held& h, bool target = false);

// Fails when nothing may be taken from the folder `h`, or the file `h` may not be used.
std::expected<void, WalkError> judge(const Held& h);

// The refusal of the file or folder `h` (real path from its descriptor), as judge() has it.
std::string refusal_of(const Held& h);

// Whether a file of the game's read as `st` in the folder `dir` could be refused (another
// user's, or write bits for others): only then need it be held and judged in full.
bool may_refuse_file(const Held& dir, const struct stat& st);

// Whether `entry`, found in the folder `dir`, is another user's in a sticky shared folder.
bool planted(const Held& dir, const struct stat& entry);

// The entry `name` of `dir` itself, never followed, once `dir` is judged; a planted
// one is refused.
std::expected<Held, WalkError> take(const Held& dir, const std::string& name);

// One part of a path to resolve. Only the path's own parts may be made, never those of
// a link's target. `game`: the folder it leads to is one of the game's own; `target`: a
// link in one of them leads there.
struct Part {
  std::string name;
  bool makeable = false;
  bool game = false;
  bool target = false;
};

// Resolves `parts` from the folder `start`: links followed wherever they lead (absolute
// and relative targets, ".." as the file system means it, at most `links` links in all,
// counted down), nothing planted on the way, nothing taken from a refused folder. A link
// in a game folder, or one a game part names, leads to a game folder; the folders on the
// way to it are judged as on the way. Given `made`, missing makeable folders are made and
// counted there.
std::expected<Held, WalkError> resolve(Held start, std::deque<Part> parts, int& links,
                                       std::atomic<std::uint64_t>* made = nullptr);

// What the link `link`, taken from `dir`, leads to, its target read from that very link.
std::expected<Held, WalkError> follow(const Held& dir, const Held& link, int& links);

// The folder at `path` (made absolute from the working folder), walked from "/" with
// every folder on the way judged and the links on it followed; missing folders are made
// when `create`. `game`: the folder is one of the game's own. `place`: what a refusal on
// the way may say (its install root; the folder's real root is not known yet).
std::expected<Held, WalkError> open_from_top(const std::filesystem::path& path, bool create, bool game,
                                             std::shared_ptr<const FolderPlace> place = {});


// Where the descriptor's file really is, for messages; `fallback` when that is unknown.
std::filesystem::path real_path_of(int fd, const std::filesystem::path& fallback);

}  // namespace vella::platform
