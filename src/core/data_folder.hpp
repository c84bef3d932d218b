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

// The base of the data folder: APPDATA when set and valid text (unchanged, also when
// empty), else $XDG_DATA_HOME when absolute, else $HOME/.local/share, else ".".
// Reads the environment only; creates nothing; never fails.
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

// Creates the folder and its missing parents; a newly made data folder gets mode 0700,
// an existing one is narrowed as keep_data_folder_private does. Failures are ignored
// (the readers and writers report theirs later).
void ensure_data_folder(const std::filesystem::path& dir);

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
