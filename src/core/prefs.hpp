#pragma once
// The player's stored preferences and "prefs.json". Nothing is kept in memory: every
// user reads the file under the AppCore lock, changes what it needs and writes the
// whole record back before it releases the lock.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vella::core {

struct AppCore;

struct Prefs {
  std::uint32_t memory_mb = 4096;
  std::string install_root;
  std::string mirror_zone = "eu";
  std::string mirror_pin;
  // Normalised mirror address; empty: automatic choice.
  std::string download_mirror;
  bool legacy_import_done = false;
  bool discord_rpc = true;

  bool operator==(const Prefs&) const = default;
};

// The defaults; the install root is the data folder.
Prefs default_prefs();

// The file's text; nothing when it is not a usable preferences file.
std::optional<Prefs> parse_prefs(std::string_view text);

// The seven keys in declared order, two-space indented, no line break at the end.
std::string serialize_prefs(const Prefs& prefs);

// The seven keys with their values, typed as in the file.
nlohmann::json prefs_to_json(const Prefs& prefs);

// Reads the file at `path`. A missing, unreadable or unusable file is replaced by the
// defaults (an unusable one is first kept as "prefs.json.bad"); never fails. In a data
// folder that cannot keep the player's files (see ensure_data_folder) the defaults,
// with nothing read or written.
Prefs load_prefs_file(const std::filesystem::path& path);

// Writes the whole record; the error is the file's path, ": " and the system's
// description of the failure, or kSettingsNotSaved and the data folder's problem.
std::expected<void, std::string> store_prefs_file(const std::filesystem::path& path, const Prefs& prefs);

// The same on the core's prefs_path; the caller holds the AppCore lock.
Prefs load_prefs(AppCore& core);
std::expected<void, std::string> store_prefs(AppCore& core, const Prefs& prefs);

}  // namespace vella::core
