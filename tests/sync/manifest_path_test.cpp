#include "sync/manifest_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using vella::sync::sanitize_manifest_path;

namespace {

struct Case {
  std::string in;
  std::optional<std::string> out;
};

TEST(SanitizeManifestPath, NormalFormAndRefusals) {
  using namespace std::string_literals;
  const Case cases[] = {
      {"mods/a.jar", "mods/a.jar"},
      {"\\mods\\\\Sub\\A.JAR", "mods/Sub/A.JAR"},
      {"/./config//x.toml/", "config/x.toml"},
      {".hidden/ lead", ".hidden/ lead"},
      {"a b/c", "a b/c"},
      {"mods/../x", std::nullopt},
      {"..", std::nullopt},
      {"C:/x", std::nullopt},
      {"file.txt:stream", std::nullopt},
      {"a\0b"s, std::nullopt},
      {"dir /x", std::nullopt},
      {"dir./x", std::nullopt},
      {"x.", std::nullopt},
      {"", std::nullopt},
      {"///\\", std::nullopt},
      {"./.", std::nullopt},
      {"...x", "...x"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_manifest_path(c.in), c.out) << '"' << c.in << '"';
}

}  // namespace
