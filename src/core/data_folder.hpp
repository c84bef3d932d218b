#pragma once
// Where the launcher keeps its files.

#include <filesystem>
#include <optional>
#include <string>

namespace vella::core {

inline constexpr const char* kDataFolderName = ".vellaquint";

// The environment variable's value when set and valid UTF-8 (also when empty).
std::optional<std::string> env_text(const char* name);

// The base of the data folder: APPDATA when set and valid text (unchanged, also when
// empty), else $XDG_DATA_HOME when absolute, else $HOME/.local/share, else ".".
// Reads the environment only; creates nothing; never fails.
std::filesystem::path app_data_dir();

// app_data_dir() / ".vellaquint".
std::filesystem::path data_folder();

// Creates the folder and its missing parents; a newly made data folder gets mode 0700.
// Failures are ignored (the readers and writers report theirs later).
void ensure_data_folder(const std::filesystem::path& dir);

}  // namespace vella::core
