#pragma once
// An error of a file step as the page gets it: a refusal of the folder rule names its
// entry already and goes on whole (the page finds it after any prefix); a system error
// gets the path it is about.

#include "platform/owned_folder.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string>

namespace vella::platform {

// An error that names its own path already goes on as it is: a walk names the part of a
// path that is a file where a folder goes (not the path below it, which is not there), the
// folder it could not list, and the lock what stands at its name.
inline std::string naming_path(const std::filesystem::path& path, const std::string& error) {
  if (is_refusal(error) || error.starts_with('/')) return error;
  return fmt::format("{}: {}", path.string(), error);
}

}  // namespace vella::platform
