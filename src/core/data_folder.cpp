#include "core/data_folder.hpp"

#include "core/text.hpp"
#include "platform/file_replace.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

std::filesystem::path data_folder() {
  const std::filesystem::path dir = app_data_dir() / kDataFolderName;
  return absolute_folder(dir.native()).value_or(dir);
}

std::expected<std::filesystem::path, std::string> absolute_folder(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("the folder name holds a NUL character"));
  std::error_code ec;
  std::filesystem::path p =
      text.empty() ? std::filesystem::current_path(ec) : std::filesystem::absolute(std::filesystem::path(text), ec);
  if (ec)
    return std::unexpected(fmt::format("the launcher's working folder cannot be read for {}: {}", to_valid_utf8(text),
                                       platform::os_error_text(ec)));
  p = p.lexically_normal();
  if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return p;
}

bool keep_data_folder_private(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  bool private_now = false;
  if (::fstat(fd, &st) == 0) {
    private_now = (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    // Someone else could have planted a session here: only the owner may narrow it.
    if (!private_now && st.st_uid == ::geteuid()) private_now = ::fchmod(fd, 0700) == 0;
  }
  ::close(fd);
  return private_now;
}

void ensure_data_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::exists(dir, ec)) {
    (void)keep_data_folder_private(dir);
    return;
  }
  if (dir.has_parent_path() && !dir.parent_path().empty()) std::filesystem::create_directories(dir.parent_path(), ec);
  // The folder holds the saved session's token: only its owner may look inside,
  // whatever the umask says.
  if (::mkdir(dir.c_str(), 0700) == 0) ::chmod(dir.c_str(), 0700);
}

DataFile read_data_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);  // follows links
  if (st.type() == fs::file_type::not_found) return {DataFile::State::Missing, {}};
  if (ec || st.type() == fs::file_type::directory) return {DataFile::State::Unreadable, {}};
  if (st.type() != fs::file_type::regular) return {DataFile::State::Unusable, {}};
  auto text = platform::read_whole_file(path, max_bytes);
  if (text) return {DataFile::State::Text, std::move(*text)};
  if (text.error() == platform::kNotRegularText || text.error() == platform::kTooLargeText)
    return {DataFile::State::Unusable, {}};
  return {DataFile::State::Unreadable, {}};
}

bool set_aside(const std::filesystem::path& path) {
  auto bad = path;
  bad += ".bad";
  std::error_code ec;
  std::filesystem::rename(path, bad, ec);
  return !ec;
}

}  // namespace vella::core
