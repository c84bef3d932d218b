#include "core/prefs.hpp"

#include "core/app_core.hpp"
#include "core/data_folder.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/file_replace.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <system_error>

namespace vella::core {
namespace {

using nlohmann::json;

enum Field { kMemory, kInstallRoot, kMirrorZone, kMirrorPin, kDownloadMirror, kLegacyDone, kDiscordRpc, kFieldCount };

// Current key names in declared order; the older names of the first four.
constexpr std::array<std::string_view, kFieldCount> kKeys{
    "memory_mb", "install_root", "mirror_zone", "mirror_pin", "download_mirror", "legacy_import_done", "discord_rpc"};
constexpr std::array<std::string_view, 4> kOldKeys{"ram", "game_dir", "cdn_region", "cdn_pin_base"};

std::optional<Field> field_of(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (kKeys[i] == key) return static_cast<Field>(i);
  for (std::size_t i = 0; i < kOldKeys.size(); ++i)
    if (kOldKeys[i] == key) return static_cast<Field>(i);
  return std::nullopt;
}

// Sets one field from its JSON value; false when the value has another type.
bool set_field(Prefs& p, Field f, const json& v) {
  switch (f) {
    case kMemory:
      if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        p.memory_mb = static_cast<std::uint32_t>(v.get<std::uint64_t>());
        return true;
      }
      if (v.is_number_integer() && v.get<std::int64_t>() == 0) {  // "-0"
        p.memory_mb = 0;
        return true;
      }
      return false;
    case kInstallRoot:
    case kMirrorZone:
    case kMirrorPin:
    case kDownloadMirror: {
      if (!v.is_string()) return false;
      std::string* target = f == kInstallRoot   ? &p.install_root
                            : f == kMirrorZone  ? &p.mirror_zone
                            : f == kMirrorPin   ? &p.mirror_pin
                                                : &p.download_mirror;
      *target = v.get<std::string>();
      return true;
    }
    case kLegacyDone:
    case kDiscordRpc:
      if (!v.is_boolean()) return false;
      (f == kLegacyDone ? p.legacy_import_done : p.discord_rpc) = v.get<bool>();
      return true;
    case kFieldCount: break;
  }
  return false;
}

// The top-level member names in document order, repeats included (the parsed
// object keeps only one of them).
std::vector<std::string> top_level_keys(std::string_view text) {
  std::vector<std::string> keys;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) keys.push_back(parsed.get<std::string>());
    return true;
  };
  const json ignored = json::parse(text, cb, /*allow_exceptions=*/false);
  (void)ignored;
  return keys;
}

}  // namespace

Prefs default_prefs() {
  Prefs p;
  p.install_root = data_folder().string();
  return p;
}

std::optional<Prefs> parse_prefs(std::string_view text) {
  // Only JSON white space may surround the value; a byte-order mark is not that.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto parsed = vella::json::parse(text, vella::json::Duplicates::KeepLast);
  if (!parsed) return std::nullopt;
  const json& v = *parsed;

  Prefs p = default_prefs();
  if (v.is_array()) {
    if (v.size() > kFieldCount) return std::nullopt;
    for (std::size_t i = 0; i < v.size(); ++i)
      if (!set_field(p, static_cast<Field>(i), v[i])) return std::nullopt;
    return p;
  }
  if (!v.is_object()) return std::nullopt;

  std::array<bool, kFieldCount> seen{};
  for (const auto& key : top_level_keys(text)) {
    auto f = field_of(key);
    if (!f) continue;
    if (seen[*f]) return std::nullopt;  // given twice, under either name
    seen[*f] = true;
  }
  for (const auto& [key, value] : v.items()) {
    auto f = field_of(key);
    if (f && !set_field(p, *f, value)) return std::nullopt;
  }
  return p;
}

nlohmann::json prefs_to_json(const Prefs& p) {
  return json{{"memory_mb", p.memory_mb},
              {"install_root", p.install_root},
              {"mirror_zone", p.mirror_zone},
              {"mirror_pin", p.mirror_pin},
              {"download_mirror", p.download_mirror},
              {"legacy_import_done", p.legacy_import_done},
              {"discord_rpc", p.discord_rpc}};
}

std::string serialize_prefs(const Prefs& p) {
  nlohmann::ordered_json o;
  o["memory_mb"] = p.memory_mb;
  o["install_root"] = p.install_root;
  o["mirror_zone"] = p.mirror_zone;
  o["mirror_pin"] = p.mirror_pin;
  o["download_mirror"] = p.download_mirror;
  o["legacy_import_done"] = p.legacy_import_done;
  o["discord_rpc"] = p.discord_rpc;
  // A text that is not UTF-8 (a folder name from the system) is written with U+FFFD.
  return o.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Prefs load_prefs_file(const std::filesystem::path& path) {
  // Nothing is taken from, or kept in, a data folder that is not the player's own.
  if (path.has_parent_path() && keeps_nothing(ensure_data_folder(path.parent_path()))) return default_prefs();
  const DataFile file = read_data_file(path);
  switch (file.state) {
    case DataFile::State::Text:
      if (is_valid_utf8(file.text))
        if (auto prefs = parse_prefs(file.text)) return *prefs;  // a valid file is not rewritten
      {
        // The defaults replace it below; keep what the player had, for repair by hand.
        auto bad = path;
        bad += ".bad";
        (void)platform::replace_file(bad, file.text);
      }
      break;
    case DataFile::State::Unusable:
      // A FIFO, a device or a huge file is moved aside unread, so the defaults can take its place.
      (void)set_aside(path);
      break;
    case DataFile::State::Missing:
    case DataFile::State::Unreadable:
      // Missing and unreadable (a folder in its place) both end in the defaults.
      break;
  }
  Prefs defaults = default_prefs();
  (void)store_prefs_file(path, defaults);
  return defaults;
}

std::expected<void, std::string> store_prefs_file(const std::filesystem::path& path, const Prefs& prefs) {
  // The data folder may have been removed while the launcher runs: made again, private.
  if (path.has_parent_path())
    if (auto problem = ensure_data_folder(path.parent_path()); keeps_nothing(problem))
      return std::unexpected(std::string(kSettingsNotSaved) + problem->text());
  // Named, so that a file or folder left to root by a run under sudo is found at once.
  if (auto written = platform::replace_file(path, serialize_prefs(prefs)); !written)
    return std::unexpected(fmt::format("{}: {}", to_valid_utf8(path.string()), written.error()));
  return {};
}

Prefs load_prefs(AppCore& core) { return load_prefs_file(core.prefs_path); }

std::expected<void, std::string> store_prefs(AppCore& core, const Prefs& prefs) {
  return store_prefs_file(core.prefs_path, prefs);
}

}  // namespace vella::core
