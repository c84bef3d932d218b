#include "platform/refusal_text.hpp"

#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vella::platform {
namespace {

constexpr std::string_view kFolderMark = ", so nothing in it is used";
constexpr std::string_view kFileMark = ", so it is not used";
constexpr std::string_view kGameReads = " and the game reads it by path";
constexpr std::string_view kLockMark = "refused: the lock file ";
constexpr std::string_view kOwnFolder = "use a folder of your own instead";

std::string perm_letters(unsigned perms) {
  return {(perms & 4) != 0 ? 'r' : '-', (perms & 2) != 0 ? 'w' : '-', (perms & 1) != 0 ? 'x' : '-'};
}

// What comes back after a file of a game folder is removed.
std::string_view after_removal(FileFate fate) {
  switch (fate) {
    case FileFate::pack: return "a file of the pack comes back with the next file check";
    case FileFate::maybe_pack: return "a file the pack lists comes back with the next file check, any other is lost";
    case FileFate::launcher: return "the launcher makes it again";
    case FileFate::switched_off: return "a switched-off mod comes back when it is switched on again";
    default: break;
  }
  return "nothing makes it again, so what it holds is lost";
}

// Removes the runtime `x` (a shell word) without a question: its folders (read-only as an
// archive unpacks them, or one the player cannot list) given back to the player first,
// whatever in it cannot be (another user's) passed over.
std::string remove_runtime(const std::string& x) {
  return fmt::format("chmod -R u+rwX {0} 2>/dev/null; rm -rf {0}", x);
}

bool acl(RefusalWhy why) { return why == RefusalWhy::acl_user || why == RefusalWhy::acl_group; }

// Takes the write bits `who` ("g", "o" or "go") away from every file and folder of the
// player's under `at` (a shell word): find never follows a link and -user passes over
// another user's entry, which chmod could not change (or, as root, should not).
std::string narrow_tree(const std::string& at, const std::string& player, std::string_view who) {
  return fmt::format("find {} -user {} -type f,d -perm /{} -exec chmod {}-w {{}} +", at, shell_word(player),
                     who == "go" ? "022" : who == "g" ? "020" : "002", who);
}

// The player as a command names them.
std::string player_word(const RefusalFacts& f) { return f.player_is_root ? std::string("root") : f.player; }

// "the folder F" reads "F"; a file is named as one.
std::string why_text(const RefusalFacts& f) {
  const std::string what = f.file ? "the file " + f.path : f.path;
  const auto owner_mode = fmt::format("owner {}, mode {:04o}", f.owner, f.mode);
  const std::string entry =
      acl(f.why) ? fmt::format("{}:{}:{}{}", f.why == RefusalWhy::acl_user ? "user" : "group", f.name,
                               perm_letters(f.perms), f.in_default_acl && !f.file ? ", also in its default ACL" : "")
                 : std::string();
  switch (f.why) {
    case RefusalWhy::owner:
      return f.file ? fmt::format("{} belongs to the user {} (mode {:04o}), who may change it at any time", what,
                                  f.owner, f.mode)
                    : fmt::format("{} belongs to the user {} (mode {:04o}), who may rename anything in it", what,
                                  f.owner, f.mode);
    case RefusalWhy::group:
      return fmt::format("other members of the group {} may write to {} ({})", f.name, what, owner_mode);
    case RefusalWhy::acl_user:
      return fmt::format("the user {} may write to {} through its ACL ({}, ACL entry {})", f.name, what, owner_mode,
                         entry);
    case RefusalWhy::acl_group:
      return fmt::format("members of the group {} may write to {} through its ACL ({}, ACL entry {})", f.name, what,
                         owner_mode, entry);
    case RefusalWhy::acl_unreadable: return fmt::format("the access ACL of {} cannot be read ({})", what, f.reason);
    case RefusalWhy::shared:
      if (!f.file) return fmt::format("{} is shared by all users ({})", what, owner_mode);
      break;
    case RefusalWhy::world: break;
  }
  return fmt::format("other users may write to {} ({})", what, owner_mode);
}

std::string disk_fix_text(const RefusalFacts& f) {
  return fmt::format(
      "the disk mounted at {} keeps no Unix modes and lets every user write there, which chmod and setfacl cannot "
      "change; mount it for you alone (with options such as uid={},gid={},umask=022, in /etc/fstab or in the mount "
      "your desktop makes) or keep the game on a Linux disk",
      f.disk, f.player_id, f.player_group);
}

// What the player can do about it; `sticky` ends each command on a folder the launcher
// alone reads.
std::string fix_text(const RefusalFacts& f) {
  // A link is fixed at the link, never at what it leads to.
  if (!f.link.empty())
    return fmt::format(
        "it is reached through the link {}; remove the link (rm {}) or point it at a folder of your own; what it "
        "leads to stays as it is",
        f.link, shell_word(f.link));
  // No command on a disk that keeps no modes changes anything: the way it is mounted does.
  if (!f.disk.empty()) return disk_fix_text(f);
  const std::string w = shell_word(f.path);
  const bool shared = f.why == RefusalWhy::shared && !f.file;
  const bool theirs = !f.player_owns || f.why == RefusalWhy::owner || shared;
  // A whole runtime comes back with the next Play. rm never asks with -f; read-only
  // folders (as an archive unpacks them) are opened first, or -f cannot empty them; a
  // folder the player does not own needs root to be emptied at all.
  if (theirs && f.fate == FileFate::runtime && !f.runtime.empty()) {
    const std::string x = shell_word(f.runtime);
    return fmt::format("remove the Java runtime ({}); the next Play fetches it again",
                       !f.player_is_root && !f.file && !f.player_owns ? "sudo rm -rf " + x : remove_runtime(x));
  }
  if (theirs) {
    if (f.file) return fmt::format("remove it (rm -f {}); {}", w, after_removal(f.fate));
    // Only what that user owns: a hard link in it to a file of someone else's keeps its owner.
    if (f.why == RefusalWhy::owner && f.in_players_folder) {
      const std::string from = shell_word("--from=" + f.owner);
      // What they made under their umask stays open to their group or everyone once it is
      // the player's: closed in the same line.
      const std::string player = player_word(f);
      return fmt::format("give it back to you ({}chown -R {} {} {}; {})", f.player_is_root ? "" : "sudo ", from,
                         shell_word(player), w, narrow_tree(w, player, "go"));
    }
    return fmt::format("{}, and point the link or the install folder there", kOwnFolder);
  }
  // A sticky bit keeps others from renaming what they do not own; it does nothing for what
  // a default ACL hands on to each folder made below.
  const std::string sticky =
      f.game || f.file || f.default_acl_shares
          ? std::string()
          : fmt::format(" or, for a folder shared on purpose, set its sticky bit (chmod +t {})", w);
  const bool bits = f.why == RefusalWhy::group || f.why == RefusalWhy::world;
  const std::string who = std::string(f.group_write || f.why == RefusalWhy::group ? "g" : "") +
                          (f.world_write || f.why == RefusalWhy::world ? "o" : "");
  if (bits && (f.alike > 1 || !f.default_from.empty())) {
    // Every entry of the player's open to others there, and what a default ACL would open
    // again, in one paste.
    const std::string scope = shell_word(f.scope.empty() ? f.path : f.scope);
    const std::string player = player_word(f);
    const std::string count =
        fmt::format("entries of yours open to others under {}: {}", f.scope.empty() ? f.path : f.scope, f.alike);
    if (f.default_from.empty())
      return fmt::format("{}; take write access away from all of them ({})", count, narrow_tree(scope, player, who));
    return fmt::format(
        "{}, and the default ACL of {} gives write to what is made there; take write access away from all of them "
        "and from that default ACL (setfacl -n -R -d -m {} {}; {}); setfacl is in the package acl",
        count, f.default_from, f.default_narrowed, shell_word(f.default_from), narrow_tree(scope, player, who));
  }
  switch (f.why) {
    case RefusalWhy::group:
      if (who == "go") break;
      return fmt::format("take the group's write access away (chmod g-w {}){}", w, sticky);
    case RefusalWhy::acl_user:
    case RefusalWhy::acl_group: {
      // -n: setfacl would otherwise recalculate the mask, which can widen the group's access.
      const std::string entry = fmt::format("{}:{}", f.why == RefusalWhy::acl_user ? "u" : "g", f.name);
      const std::string both = shell_word(fmt::format("{},d:{}", entry, entry));
      // Cleared where it comes from, or the next folder made there inherits it again.
      if (!f.inherited_from.empty())
        return fmt::format(
            "the entry comes from the default ACL of {}; take it away there and below (setfacl -n -R -x {} {}); "
            "setfacl is in the package acl",
            f.inherited_from, both, shell_word(f.inherited_from));
      if (f.in_default_acl && !f.file)
        return fmt::format(
            "take that entry away here and below (setfacl -n -R -x {} {}){}; setfacl is in the package acl", both, w,
            sticky);
      return fmt::format("take that entry away (setfacl -n -x {} {}){}; setfacl is in the package acl",
                         shell_word(entry), w, sticky);
    }
    case RefusalWhy::acl_unreadable: return fmt::format("check it with getfacl {}; getfacl is in the package acl", w);
    default: break;
  }
  return fmt::format("take their write access away (chmod {}-w {}){}", who.empty() ? "o" : who, w, sticky);
}

}  // namespace

std::string refusal_text(const RefusalFacts& f) {
  // The owner and unreadable-ACL forms of a folder never named the game's reading; a file
  // names it unless nothing reads it (a switched-off mod).
  const bool game_part = f.file ? f.game_reads
                                : f.game && f.why != RefusalWhy::owner && f.why != RefusalWhy::acl_unreadable;
  return fmt::format("refused: {}{}{}; {}", why_text(f), game_part ? kGameReads : "", f.file ? kFileMark : kFolderMark,
                     fix_text(f));
}

std::string planted_text(std::string_view path) {
  return fmt::format("refused: {} was made by another user in a folder others may write; {}", path, kOwnFolder);
}

std::string lock_refusal_text(const LockFacts& f) {
  return fmt::format("{}{} cannot be used ({}): it is {} of the user {} (mode {:04o}); {}", kLockMark, f.path, f.error,
                     f.what, f.owner, f.mode,
                     f.removable ? fmt::format("remove it (rm -f {}); the launcher makes it again", shell_word(f.path))
                                 : std::string(kOwnFolder));
}

std::string runtime_unchecked_text(std::string_view runtime, std::string_view error) {
  return fmt::format("the Java runtime {} cannot be checked ({}); remove it ({}) and the next Play fetches it again",
                     runtime, error, remove_runtime(shell_word(runtime)));
}

std::string shell_word(std::string_view word) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./@%+=:,-").find(c) != std::string_view::npos;
  };
  if (!word.empty() && std::ranges::all_of(word, plain)) return std::string(word);
  const auto control = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  };
  if (!core::is_valid_utf8(word) || std::ranges::any_of(word, control)) {
    // Bytes that are not text, or control bytes: bash's $'...' names them exactly, where
    // '...' would carry them raw into a terminal that shows something else, or into
    // readline, which acts on them (a carriage return ends the line there).
    std::string out = "$'";
    for (const char c : word) {
      const auto b = static_cast<unsigned char>(c);
      if (c == '\\' || c == '\'') {
        out += '\\';
        out += c;
      } else if (b >= 0x20 && b < 0x7f) {
        out += c;
      } else {
        out += fmt::format("\\x{:02x}", b);
      }
    }
    return out + "'";
  }
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
  return out + "'";
}

bool is_untrusted_refusal(std::string_view error) {
  return error.find("refused: ") != std::string_view::npos &&
         (error.find(kFolderMark) != std::string_view::npos || error.find(kFileMark) != std::string_view::npos ||
          error.find(kLockMark) != std::string_view::npos);
}

}  // namespace vella::platform
