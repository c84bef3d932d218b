#include "core/data_folder.hpp"

#include "core/text.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

namespace vella::core {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::filesystem::path app_data_dir() {
  if (auto appdata = env_text("APPDATA")) return std::filesystem::path(*appdata);
  if (auto xdg = env_text("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return std::filesystem::path(*xdg);
  if (auto home = env_text("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "share";
  return std::filesystem::path(".");
}

std::filesystem::path data_folder() { return app_data_dir() / kDataFolderName; }

void ensure_data_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::exists(dir, ec)) return;
  if (dir.has_parent_path() && !dir.parent_path().empty()) std::filesystem::create_directories(dir.parent_path(), ec);
  // The folder holds the saved session's token: only its owner may look inside.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    ec.clear();
    std::filesystem::create_directories(dir, ec);
  }
}

}  // namespace vella::core
