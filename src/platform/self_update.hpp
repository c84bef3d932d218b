#pragma once
// What the self-update needs of the system: the running image, a download file that
// is flushed before it is trusted, the swap of the executable and the restart.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vella::platform {

// The running executable's path as the system reports it; the error is the system's.
std::expected<std::filesystem::path, std::string> running_executable_path();

// The bytes of the running image itself, not of whatever now lies at its path, handed
// to `piece` in order, a block at a time.
std::expected<void, std::string> read_running_image(const std::function<void(std::string_view)>& piece);

int current_process_id();

// The folder of the launcher's file `exe` when replacing that file is not the player's
// to do: the file or its folder belongs to another user (root, a package), or the
// folder cannot be written. None when the player may put a new build there.
std::optional<std::filesystem::path> owner_only_folder(const std::filesystem::path& exe);

// A file written front to back: created empty (an existing one is emptied), written,
// then flushed to disk and closed. From its creation until this object goes, the file
// is held: another launcher's start-up sweep leaves a held file alone. Errors are the
// system's texts.
class DownloadFile {
 public:
  static std::expected<DownloadFile, std::string> create(const std::filesystem::path& path);
  DownloadFile(DownloadFile&& other) noexcept;
  DownloadFile& operator=(DownloadFile&& other) noexcept;
  ~DownloadFile();

  std::expected<void, std::string> write(std::string_view bytes);
  std::expected<void, std::string> flush_and_close();

 private:
  DownloadFile(int fd, int hold) : fd_(fd), hold_(hold) {}
  int fd_ = -1;
  int hold_ = -1;  // keeps the hold after the writing end is closed
};

enum class LeftoverRemoval { Removed, Held, Failed };

// Unlinks the leftover file at `path` (a link there goes as a link, a folder stays and
// fails) unless a live DownloadFile holds it.
LeftoverRemoval remove_unheld_leftover(const std::filesystem::path& path);

// The executable's name with ".{pid}.old" after it, beside it.
std::filesystem::path replaced_executable_path(const std::filesystem::path& exe, int pid);
// "update_{pid}.sh" beside the executable.
std::filesystem::path swap_script_path(const std::filesystem::path& exe, int pid);

enum class SwapRoute {
  Replaced,  // the new build is in place and has been started
  Script,    // a rename failed; the old build is back and the script finishes the job
};

// Makes `fresh` executable and flushes it, moves the running executable aside to its
// ".old" name and `fresh` into its place, then starts the new build detached with no
// arguments. When a rename fails the old executable is moved back and the swap script
// is written and started (the paths as its arguments); the error is the text of a
// script that could not be written.
std::expected<SwapRoute, std::string> swap_in_update(const std::filesystem::path& exe,
                                                     const std::filesystem::path& fresh, int pid);

// Flushes standard output and error and ends the process with code 0 at once, without
// running static destructors under the other threads.
[[noreturn]] void end_process_now();

}  // namespace vella::platform
