#pragma once
// The game's libraries: the jars below "libraries", their natural version order, and
// the module path / class path split that Forge and NeoForge packs need.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vella::platform {
class OwnedFolder;
}

namespace vella::game {

struct LibraryLayout {
  // Up to eight jars, in slot order.
  std::vector<std::filesystem::path> module_path;
  // One jar per file name, in the order each name was first met.
  std::vector<std::filesystem::path> class_path;
  std::optional<std::string> loader_version;
  std::optional<std::string> fml_version;
  std::optional<std::string> mcp_version;
};

struct VersionRun {
  bool digits = false;
  std::string text;
};

// Depth-first, in listing order; folder links are followed, but a folder already
// walked (reached through another link) is not walked again, and the walk stops 64
// levels deep. Files whose extension is exactly "jar", each opened and judged as a file
// of the game. A folder or jar that cannot be opened gives nothing; one the folder rule
// refuses (a folder others may change, another user's jar, one others may write) leaves
// the whole list empty.
std::vector<std::filesystem::path> collect_jars(const std::filesystem::path& folder);

// The same walk of the folder `rel` of `owner`, as the game's start takes it: the jars'
// paths begin with the owner's root, a missing folder holds none, and a refusal on the
// way there or of a folder or jar in it is the error.
std::expected<std::vector<std::filesystem::path>, std::string> collect_jars(const platform::OwnedFolder& owner,
                                                                           const std::filesystem::path& rel);

std::vector<VersionRun> split_version_runs(std::string_view text);

// True when `a` sorts after `b`: digit runs compare as numbers, other runs as bytes.
bool is_newer_version(const std::filesystem::path& a, const std::filesystem::path& b);

// False for the loader's own jars, the installer's tools, the module path's jars and
// a few libraries that only the installer needs.
bool keep_on_classpath(const std::vector<std::filesystem::path>& module_path, const std::filesystem::path& jar);

LibraryLayout scan_libraries(const std::vector<std::filesystem::path>& jars);

}  // namespace vella::game
