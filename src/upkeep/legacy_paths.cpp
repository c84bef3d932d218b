#include "upkeep/legacy_paths.hpp"

#include "core/data_folder.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

namespace vella::upkeep {
namespace {

namespace fs = std::filesystem;

// "/a/b/", "/a/b/." and "/a/b" alike end with the name "b".
fs::path without_trailing_separators(fs::path p) {
  for (;;) {
    const auto& s = p.native();
    if (s.size() > 1 && s.back() == '/') {
      p = fs::path(s.substr(0, s.size() - 1));
    } else if (s.size() > 2 && s.ends_with("/.")) {
      p = fs::path(s.substr(0, s.size() - 2));
    } else {
      return p;
    }
  }
}

bool is_real_dir(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

}  // namespace

std::optional<LegacyLocations> legacy_locations() {
  const fs::path base = core::app_data_dir();
  if (!base.is_absolute()) return std::nullopt;
  LegacyLocations at;
  at.first_root = base / "Vellaquint";
  at.second_root = base / "Quillon";
  at.game_dir = at.first_root / "updates" / "Ostrel";
  return at;
}

bool legacy_game_dir_present(const LegacyLocations& at) {
  return is_real_dir(at.first_root) && is_real_dir(at.first_root / "updates") && is_real_dir(at.game_dir);
}

std::string normalize_path_for_compare(const fs::path& path) {
  // Part by part: what exists is resolved as the system resolves it (links included),
  // and a ".." after a missing part takes that part away, as the system would once the
  // folder is made. Case is kept: these file systems tell "Games" from "games".
  fs::path cur;
  for (const auto& part : without_trailing_separators(path)) {
    const auto& s = part.native();
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (cur.has_relative_path()) cur = cur.parent_path();
      continue;
    }
    cur /= part;
    std::error_code ec;
    fs::path real = fs::canonical(cur, ec);
    if (!ec) cur = std::move(real);
  }

  std::string text = core::to_valid_utf8(cur.string());
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

bool path_within(const fs::path& child, const fs::path& parent) {
  const std::string c = normalize_path_for_compare(child);
  const std::string p = normalize_path_for_compare(parent);
  return c == p || c.starts_with(p + "/");
}

std::optional<fs::path> check_destination(std::string_view dest, const LegacyLocations& at, std::string* error) {
  auto fail = [&](const char* text) -> std::optional<fs::path> {
    if (error) *error = text;
    return std::nullopt;
  };
  const std::string trimmed = core::trim_ws(dest);
  if (trimmed.empty()) return fail("Не указана папка назначения");
  const fs::path p(trimmed);
  const auto parts = std::ranges::count_if(p, [](const fs::path& part) {
    return !part.empty() && part.native() != ".";
  });
  // Never a folder near the root; another disk (/mnt/..., /media/...) will do.
  if (!p.is_absolute() || parts < 3) return fail("Укажите папку внутри пользовательского каталога");
  if (path_within(p, at.first_root) || path_within(p, at.second_root) || path_within(at.game_dir, p))
    return fail("Выберите другую папку назначения");
  return p;
}

std::string path_text(const fs::path& p) { return core::to_valid_utf8(p.string()); }

}  // namespace vella::upkeep
