/*
 * Finds, creates, checks and reads the launcher's data folder. The base path is picked from
 * environment variables that must be absolute and valid UTF-8, with a user-database home and then
 * "/" as fallbacks, and absolute_folder turns it into one normalized absolute path.
 * ensure_data_folder opens the folder once, stats it, and runs the checks in a fixed order: type,
 * owner, others' write bits, then the launcher's own write access. The first check that fails
 * becomes a DataFolderProblem, which text() and russian() render for the page and for the console.
 * read_data_file and set_aside then work on single files inside the folder.
 */
#include "core/data_folder.hpp"

#include "core/text.hpp"
#include "platform/file_replace.hpp"
#include "platform/os_error.hpp"
#include "platform/user_home.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace vella::core {

// An unset variable or one that is not valid UTF-8 gives nullopt; an empty value is kept as an
// empty string.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

namespace {

// An empty or relative value counts as unset, so app_data_dir moves on to its next source instead
// of building on a relative base.
std::optional<std::string> absolute_env(const char* name) {
  auto v = env_text(name);
  if (v && !v->empty() && v->front() == '/') return v;
  return std::nullopt;
}

// The reason in the player's words, where it is one they can read something from.
std::string reason_ru(const std::string& reason) {
  // Each entry pairs an errno value with a fixed phrase; the reason is matched by comparing it
  // with the system's text for that errno.
  static const std::pair<int, const char*> kWords[] = {
      {EACCES, "нет прав доступа"},
      {EPERM, "операция не разрешена"},
      {EROFS, "файловая система только для чтения"},
      {ENOSPC, "на диске не хватает места"},
      {EDQUOT, "исчерпана дисковая квота"},
      {ENOENT, "такой папки нет"},
      {ENOTDIR, "на этом пути стоит файл там, где должна быть папка"},
  };
  // Only an exact text match is replaced, so a reason from any other errno, or with extra words,
  // is returned unchanged.
  for (const auto& [err, words] : kWords)
    if (reason == platform::os_error_text(err)) return words;
  return reason;
}

}  // namespace

std::filesystem::path app_data_dir() {
  if (auto appdata = absolute_env("APPDATA")) return std::filesystem::path(*appdata);
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return std::filesystem::path(*xdg);
  std::filesystem::path home = "/";
  if (auto env_home = absolute_env("HOME"))
    home = *env_home;
  else if (auto db_home = platform::database_home())
    home = *db_home;
  return home / ".local" / "share";
}

std::filesystem::path data_folder() {
  const std::filesystem::path dir = app_data_dir() / kDataFolderName;
  // absolute_folder fails only on a NUL or an unreadable working folder; in that case the joined
  // path comes back without normalizing.
  return absolute_folder(dir.native()).value_or(dir);
}

std::expected<std::filesystem::path, std::string> absolute_folder(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("the folder name holds a NUL character"));
  std::error_code ec;
  // An empty text stands for the working folder itself, so current_path is used instead of
  // absolute("") .
  std::filesystem::path p =
      text.empty() ? std::filesystem::current_path(ec) : std::filesystem::absolute(std::filesystem::path(text), ec);
  if (ec)
    return std::unexpected(fmt::format("the launcher's working folder cannot be read for {}: {}", to_valid_utf8(text),
                                       platform::os_error_text(ec)));
  p = p.lexically_normal();
  // "/a/b/" normalizes to "/a/b/", whose filename is empty, so the parent step gives "/a/b"; "/"
  // has no relative part and stays as it is.
  if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return p;
}

bool keep_data_folder_private(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Only a missing folder counts as private here; any other open failure (EACCES, ENOTDIR) is
  // reported as not private.
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  bool private_now = false;
  // If fstat fails, private_now stays false.
  if (::fstat(fd, &st) == 0) {
    private_now = (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    // Someone else could have planted a session here: only the owner may narrow it.
    if (!private_now && st.st_uid == ::geteuid()) private_now = ::fchmod(fd, 0700) == 0;
  }
  ::close(fd);
  return private_now;
}

std::string DataFolderProblem::text() const {
  const std::string f = to_valid_utf8(folder.string());
  switch (kind) {
    case Kind::cannot_make: return fmt::format("the data folder {} cannot be made: {}", f, reason);
    case Kind::cannot_write: return fmt::format("the data folder {} cannot be written: {}", f, reason);
    case Kind::not_yours: return fmt::format("the data folder {} belongs to another user", f);
    case Kind::shared: break;
  }
  return fmt::format("the data folder {} can be written by other users", f);
}

std::string DataFolderProblem::russian() const {
  const std::string f = to_valid_utf8(folder.string());
  std::string what;
  switch (kind) {
    case Kind::cannot_make: what = fmt::format("Папку данных лаунчера «{}» не удаётся создать: {}.", f, reason_ru(reason)); break;
    case Kind::cannot_write: what = fmt::format("В папку данных лаунчера «{}» нельзя записать: {}.", f, reason_ru(reason)); break;
    case Kind::not_yours: what = fmt::format("Папка данных лаунчера «{}» принадлежит другому пользователю.", f); break;
    case Kind::shared: what = fmt::format("В папку данных лаунчера «{}» могут писать другие пользователи.", f); break;
  }
  return what + " Настройки и вход не будут сохраняться.";
}

std::optional<DataFolderProblem> ensure_data_folder(const std::filesystem::path& dir, bool create) {
  using Kind = DataFolderProblem::Kind;
  // Every problem names the same `dir`; only the kind and the system's reason differ.
  const auto problem = [&dir](Kind kind, std::string reason = {}) {
    return std::optional<DataFolderProblem>(DataFolderProblem{kind, dir, std::move(reason)});
  };
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Creation is tried only when the open failed with ENOENT; any other open failure skips creation
  // and the folder is judged through stat below.
  if (fd < 0 && errno == ENOENT && create) {
    std::error_code ec;
    // The parents are made with the default mode; only the last folder gets 0700.
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return problem(Kind::cannot_make, platform::os_error_text(ec));
    // The folder holds the saved session's token: only its owner may look inside,
    // whatever the umask says.
    if (::mkdir(dir.c_str(), 0700) == 0)
      ::chmod(dir.c_str(), 0700);
    else if (errno != EEXIST)
      return problem(Kind::cannot_make, platform::os_error_text(errno));
    // After EEXIST (another process made it first) the folder is reopened and judged like any
    // existing one.
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  struct stat st {};
  // One that cannot be opened (root's, left by a run under sudo) is judged by what it is.
  if (fd >= 0 ? ::fstat(fd, &st) != 0 : ::stat(dir.c_str(), &st) != 0) {
    // errno is saved before close, which could overwrite it.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return problem(Kind::cannot_make, platform::os_error_text(err));
  }
  std::optional<DataFolderProblem> found;
  const uid_t me = ::geteuid();
  if (!S_ISDIR(st.st_mode)) {
    found = problem(Kind::cannot_make, platform::os_error_text(ENOTDIR));
  } else if (st.st_uid != me && st.st_uid != 0) {
    found = problem(Kind::not_yours);
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_uid != me || fd < 0 || ::fchmod(fd, 0700) != 0)) {
    found = problem(Kind::shared);
  } else if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    found = problem(Kind::cannot_write, platform::os_error_text(errno));
  }
  // The descriptor is closed on every path that reaches here, whichever problem was found.
  if (fd >= 0) ::close(fd);
  return found;
}

DataFile read_data_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Because status follows links, a dangling link comes back as not_found and is reported as
  // Missing, not as an error.
  const fs::file_status st = fs::status(path, ec);  // follows links
  if (st.type() == fs::file_type::not_found) return {DataFile::State::Missing, {}};
  // The not_found test comes first because status also sets `ec` for a missing path.
  if (ec || st.type() == fs::file_type::directory) return {DataFile::State::Unreadable, {}};
  if (st.type() != fs::file_type::regular) return {DataFile::State::Unusable, {}};
  auto text = platform::read_whole_file(path, max_bytes);
  if (text) return {DataFile::State::Text, std::move(*text)};
  // Only the platform's two known refusals map to Unusable; every other read error counts as
  // Unreadable.
  if (text.error() == platform::kNotRegularText || text.error() == platform::kTooLargeText)
    return {DataFile::State::Unusable, {}};
  return {DataFile::State::Unreadable, {}};
}

// "dir/x" is renamed to "dir/x.bad"; rename acts on the entry itself and replaces an existing
// "x.bad".
bool set_aside(const std::filesystem::path& path) {
  auto bad = path;
  bad += ".bad";
  std::error_code ec;
  std::filesystem::rename(path, bad, ec);
  return !ec;
}

}  // namespace vella::core
