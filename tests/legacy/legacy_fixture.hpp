#pragma once
// Old-installation trees for the import tests: a home folder, a data-folder base with
// the older launcher's folders in it, and a record of every file the player had so a
// test can check that none was lost.

#include "support/command_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace vella::test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every regular file below `dir` (links not followed), by path.
inline std::map<fs::path, std::string> snapshot(const fs::path& dir) {
  std::map<fs::path, std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && !it->is_symlink()) out[it->path()] = read_file(it->path());
  return out;
}

class LegacyTrees {
 public:
  // `base` holds the older launcher's folders; by default inside the home folder.
  explicit LegacyTrees(std::optional<fs::path> base = std::nullopt)
      : base_(base.value_or(home_.path() / "appdata")) {
    fs::create_directories(base_);
    env_.set("APPDATA", base_.string());
    env_.set("HOME", home_.path().string());
    env_.set("VELLA_API_URL", "http://127.0.0.1:9");
    env_.set("VELLA_API_FALLBACKS", "");
  }
  ~LegacyTrees() {
    std::error_code ec;
    if (!base_.string().starts_with(home_.path().string())) fs::remove_all(base_, ec);
  }

  const fs::path& home() const { return home_.path(); }
  const fs::path& base() const { return base_; }
  fs::path first_root() const { return base_ / "Vellaquint"; }
  fs::path second_root() const { return base_ / "Quillon"; }
  fs::path game() const { return first_root() / "updates" / "Ostrel"; }
  fs::path dest() const { return home_.path() / "games" / "event"; }

  // What the player has before the import: every file under the base.
  void remember() { before_ = snapshot(base_); }

  // Each file the player had is at its place with its bytes, or, when it was in the
  // game folder, at the destination with its bytes.
  void expect_nothing_lost() const {
    for (const auto& [path, bytes] : before_) {
      std::error_code ec;
      if (fs::is_regular_file(path, ec) && read_file(path) == bytes) continue;
      const fs::path rel = path.lexically_relative(game());
      const bool in_game = !rel.empty() && *rel.begin() != "..";
      EXPECT_TRUE(in_game) << path << " is gone";
      if (in_game) {
        EXPECT_EQ(read_file(dest() / rel), bytes) << path;
      }
    }
  }

 private:
  TempDir home_;
  fs::path base_;
  ScopedEnv env_;
  std::map<fs::path, std::string> before_;
};

}  // namespace vella::test
