#pragma once
// An error of a file step as the page gets it: a refusal of the folder rule names its
// entry already and goes on whole (the page finds it after any prefix); a system error
// gets the path it is about.

#include "platform/owned_folder.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string>

namespace vella::platform {

inline std::string about_path(const std::filesystem::path& path, const std::string& error) {
  if (is_refusal(error)) return error;
  return fmt::format("{}: {}", path.string(), error);
}

// The same, for an error that may name its own path already (a walk names the folder it
// could not list, the lock names what stands at its name): that one goes on as it is.
inline std::string naming_path(const std::filesystem::path& path, const std::string& error) {
  if (is_refusal(error) || error.starts_with('/')) return error;
  return fmt::format("{}: {}", path.string(), error);
}

}  // namespace vella::platform
