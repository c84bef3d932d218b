#pragma once
// The folder rule's refusal texts, each made from plain facts by one function: the walk
// looks the names up and passes them on, so a name of any bytes reads the same wherever
// it comes from, and a program can make every form without a file system. Every text
// begins "refused: "; a path or name the player pastes into a command is one shell word.

#include "platform/owned_folder.hpp"

#include <string>
#include <string_view>

namespace vella::platform {

// Who besides the player and root may change a folder or file.
enum class RefusalWhy {
  owner,           // it belongs to another user
  world,           // the world's w
  group,           // the owning group's w, with another member
  acl_user,        // an ACL entry lets another user write
  acl_group,       // an ACL entry lets a group with another member write
  acl_unreadable,  // its access ACL cannot be read
  shared,          // sticky and everyone may write (like /tmp), reached as one of the game's folders
};

struct RefusalFacts {
  std::string path;   // the folder's or file's real path
  std::string owner;  // its owner's user name (the number when it has none)
  unsigned mode = 0;  // its permission bits (07777)
  RefusalWhy why = RefusalWhy::world;
  // group: the owning group's name; ACL: the entry's user or group name.
  std::string name;
  unsigned perms = 0;           // ACL: the entry's own permissions (4 read, 2 write, 1 search)
  bool in_default_acl = false;  // ACL, folders: its default ACL's entry for them grants write too
  std::string reason;           // acl_unreadable: why
  bool file = false;            // a file, not a folder
  bool game = false;            // one of the game's folders (a file always is)
  bool player_owns = false;     // the player is its owner
  std::string player;           // the player's user name
  bool player_is_root = false;
  // What the fix is made from, beyond the thing itself:
  // the first link that led out of the game's folders on the way to what is not the
  // player's (as shown); empty: none, or the fix is made on the thing itself.
  std::string link;
  // A folder: its default ACL lets what is made in it be written by someone besides the
  // player (so a sticky bit would not keep them out below it).
  bool default_acl_shares = false;
  // A folder whose parent is a game folder of the player's: another user's is given back.
  bool in_players_folder = false;
  // What it is in its game folder: what comes back after a removal, whether the game
  // reads it (a file), and for a runtime's part the runtime folder's real path.
  FileFate fate = FileFate::lost;
  bool game_reads = true;
  std::string runtime;
  // ACL: the topmost folder above it, the player's, whose default ACL hands down write for
  // that user or group (every folder between doing so too); empty: none.
  std::string inherited_from;
  // The mount point of the disk it lies on when that disk keeps no Unix modes as mounted
  // (chmod and setfacl change nothing there); empty: one that keeps them. The player's
  // user and group numbers go into the mount options offered.
  std::string disk;
  unsigned player_id = 0;
  unsigned player_group = 0;
  // Write through its mode bits: the owning group's (a group with another member) and the
  // world's. Both are taken away by one command where both grant it.
  bool group_write = false;
  bool world_write = false;
  // The player's own entries open to others through their mode bits under `scope`, the
  // folder of the player's holding them all (this one among them): one command covers
  // them all when there are more than one. `group_write`/`world_write` then say which
  // bits any of them has.
  std::size_t alike = 0;
  std::string scope;
  // The highest of the player's folders whose default ACL hands the owning group's or the
  // world's write to what is made below it (every folder between doing so too), and that
  // default ACL's entries with the write taken away ("g::r-x,o::r-x"); empty: none.
  std::string default_from;
  std::string default_narrowed;
};

std::string refusal_text(const RefusalFacts& facts);

// Another user's entry in a sticky shared folder the launcher alone reads.
std::string planted_text(std::string_view path);

// An entry at a lock file's name that cannot be taken: `error` is the system's text (or,
// for a file the rule refuses, "other users may change it"), `what` the entry's kind
// ("a FIFO", "a socket", "a device", "a link", "a folder", "a file"); `removable`: the
// player may remove it (owns it or its folder, or is root).
struct LockFacts {
  std::string path;
  std::string error;
  std::string what;
  std::string owner;
  unsigned mode = 0;
  bool removable = false;
};

std::string lock_refusal_text(const LockFacts& facts);

// A Java runtime whose walk ended in an error that is not a refusal (too deep, too many
// entries, a folder that cannot be listed): `runtime` its real path, `error` the walk's.
std::string runtime_unchecked_text(std::string_view runtime, std::string_view error);

// `word` as one shell word the player may paste: bare when no shell acts on any of its
// characters, else in single quotes, each ' inside written as '\''; a word that is not
// valid UTF-8 or holds a control byte in bash's $'...' quoting, each byte that is not
// printable ASCII as \xNN.
std::string shell_word(std::string_view word);

// Whether an error is a refusal of a folder, a file or a lock file that others may change
// (not a planted entry, not a path that leads outside).
bool is_untrusted_refusal(std::string_view error);

}  // namespace vella::platform
