#include "platform/refusal_text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vella::platform {
namespace {

constexpr std::string_view kFolderMark = ", so nothing in it is used";
constexpr std::string_view kFileMark = " and the game reads it by path, so it is not used";
constexpr std::string_view kLockMark = "refused: the lock file ";
constexpr std::string_view kOwnFolder = "use a folder of your own instead";

std::string perm_letters(unsigned perms) {
  return {(perms & 4) != 0 ? 'r' : '-', (perms & 2) != 0 ? 'w' : '-', (perms & 1) != 0 ? 'x' : '-'};
}

bool acl(RefusalWhy why) { return why == RefusalWhy::acl_user || why == RefusalWhy::acl_group; }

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

// What the player can do about it; `sticky` ends each command on a folder the launcher
// alone reads.
std::string fix_text(const RefusalFacts& f) {
  const std::string w = shell_word(f.path);
  if (f.why == RefusalWhy::owner && !f.file) {
    return f.player_is_root ? fmt::format("use a folder of your own, or have root give it to you (chown root {})", w)
                            : fmt::format("use a folder of your own, or have root give it to you (sudo chown {} {})",
                                          shell_word(f.player), w);
  }
  const bool shared = f.why == RefusalWhy::shared && !f.file;
  if (!f.player_owns || f.why == RefusalWhy::owner || shared) {
    return f.file ? fmt::format("remove it (rm {}); a file of the pack comes back with the next file check", w)
                  : fmt::format("{}, and point the link or the install folder there", kOwnFolder);
  }
  const std::string sticky =
      f.game || f.file ? std::string()
                       : fmt::format(" or, for a folder shared on purpose, set its sticky bit (chmod +t {})", w);
  switch (f.why) {
    case RefusalWhy::group: return fmt::format("take the group's write access away (chmod g-w {}){}", w, sticky);
    case RefusalWhy::acl_user:
    case RefusalWhy::acl_group: {
      // -n: setfacl would otherwise recalculate the mask, which can widen the group's access.
      const std::string entry = fmt::format("{}:{}", f.why == RefusalWhy::acl_user ? "u" : "g", f.name);
      if (f.in_default_acl && !f.file)
        return fmt::format(
            "take that entry away here and below (setfacl -n -R -x {} {}){}; setfacl is in the package acl",
            shell_word(fmt::format("{},d:{}", entry, entry)), w, sticky);
      return fmt::format("take that entry away (setfacl -n -x {} {}){}; setfacl is in the package acl",
                         shell_word(entry), w, sticky);
    }
    case RefusalWhy::acl_unreadable: return fmt::format("check it with getfacl {}; getfacl is in the package acl", w);
    default: break;
  }
  return fmt::format("take their write access away (chmod o-w {}){}", w, sticky);
}

}  // namespace

std::string refusal_text(const RefusalFacts& f) {
  // The owner and unreadable-ACL forms of a folder never named the game's reading.
  const bool game_part = f.file || (f.game && f.why != RefusalWhy::owner && f.why != RefusalWhy::acl_unreadable);
  if (f.file) return fmt::format("refused: {}{}; {}", why_text(f), kFileMark, fix_text(f));
  return fmt::format("refused: {}{}{}; {}", why_text(f), game_part ? " and the game reads it by path" : "", kFolderMark,
                     fix_text(f));
}

std::string planted_text(std::string_view path) {
  return fmt::format("refused: {} was made by another user in a folder others may write; {}", path, kOwnFolder);
}

std::string lock_refusal_text(const LockFacts& f) {
  return fmt::format("{}{} cannot be used ({}): it is {} of the user {} (mode {:04o}); {}", kLockMark, f.path, f.error,
                     f.what, f.owner, f.mode,
                     f.removable ? fmt::format("remove it (rm {})", shell_word(f.path)) : std::string(kOwnFolder));
}

std::string shell_word(std::string_view word) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./@%+=:,-").find(c) != std::string_view::npos;
  };
  if (!word.empty() && std::ranges::all_of(word, plain)) return std::string(word);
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
