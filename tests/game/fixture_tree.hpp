#pragma once
// Small pack folders for the launch tests: empty jars at Maven-style paths.

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vella::test {

inline void touch(const std::filesystem::path& file, std::string_view content = "") {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

inline void touch_all(const std::filesystem::path& root, std::initializer_list<std::string_view> rels) {
  for (auto rel : rels) touch(root / std::string(rel));
}

}  // namespace vella::test
