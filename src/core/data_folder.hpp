#pragma once
// Where the launcher keeps its files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vella::core {

inline constexpr const char* kDataFolderName = ".vellaquint";

// The environment variable's value when set and valid UTF-8 (also when empty).
std::optional<std::string> env_text(const char* name);

// The base of the data folder: APPDATA when absolute (and valid text), else
// $XDG_DATA_HOME when absolute, else <home>/.local/share, the home being $HOME when
// absolute, else the one the user database gives, else "/". Never the working folder:
// a service or a cron job started with no HOME from a folder everyone shares would
// keep the player's files there. Creates nothing; never fails.
std::filesystem::path app_data_dir();

// app_data_dir() / ".vellaquint", made absolute by absolute_folder (as it is when that
// fails).
std::filesystem::path data_folder();

// A folder the launcher is given (an install root, the data folder), as one absolute
// path: a relative one is taken from the launcher's working folder (an empty one is
// that folder), "." and ".." parts are resolved as written and a trailing separator
// dropped, so the walk that judges it and everything handed on name the same folder.
// Refused: a NUL in the text, or a working folder that cannot be read.
std::expected<std::filesystem::path, std::string> absolute_folder(std::string_view text);

// Why the data folder cannot keep the player's files.
struct DataFolderProblem {
  enum class Kind {
    cannot_make,   // missing and could not be made: `reason` says why
    cannot_write,  // there and safe (the player's or root's), but the launcher may not write
                   // in it: `reason` says why
    not_yours,     // a folder of another user (not root)
    shared,        // others may write in it, and it is not the player's to narrow
  };
  Kind kind = Kind::cannot_make;
  std::filesystem::path folder;
  std::string reason;  // the system's text, for the first two

  // What the page is given: "the data folder /x cannot be made: Permission denied (os error 13)".
  std::string text() const;
  // The same for the console, in the player's language, with what it means for them.
  std::string russian() const;
};

// What a save that the data folder's problem stopped says before the problem's text.
inline constexpr std::string_view kSettingsNotSaved = "settings not saved: ";
inline constexpr std::string_view kSessionNotSaved = "session not saved: ";

// Makes the data folder when `create` (its missing parents too; the folder itself mode
// 0700), narrows one of the player's that others may write, and judges it: none when
// the launcher may keep the player's files there. A folder nobody but the player and root
// can write is safe to read even where the player may not write (a run under sudo left it
// to root): there a save fails naming the file, as the system refused it.
std::optional<DataFolderProblem> ensure_data_folder(const std::filesystem::path& dir, bool create = true);

// Whether nothing may be read from or written in the folder at all: a problem other than
// cannot_write.
inline bool keeps_nothing(const std::optional<DataFolderProblem>& p) {
  return p && p->kind != DataFolderProblem::Kind::cannot_write;
}

// Whether nobody but the player can write in the data folder. A folder writable by
// group or others is narrowed to 0700 when it belongs to the player; another user's
// stays as it is and is not private. A missing folder holds nothing and counts as private.
bool keep_data_folder_private(const std::filesystem::path& dir);

// The files of the data folder are small; a larger one is not read.
inline constexpr std::uint64_t kMaxDataFile = 1024 * 1024;

// What reading one file of the data folder found.
struct DataFile {
  enum class State {
    Missing,     // nothing there (also a dangling link)
    Text,        // a regular file within the ceiling: `text` holds it
    Unreadable,  // a folder, or a file the system would not let us read
    Unusable,    // a FIFO, a device, a socket (or a link to one), or a file over the ceiling
  };
  State state = State::Missing;
  std::string text;
};

// Reads a file of the data folder without ever blocking on it or reading more than
// `max_bytes`.
DataFile read_data_file(const std::filesystem::path& path, std::uint64_t max_bytes = kMaxDataFile);

// Moves the entry (a link itself, not its target) to "<name>.bad", replacing an older
// one, so that a fresh file can take its place; false when it could not be moved.
bool set_aside(const std::filesystem::path& path);

}  // namespace vella::core
