/*
 * Checks sanitize_manifest_path against a table pairing each input with its normal form, or with
 * nullopt for a refusal. The rows fix the rules: backslashes become slashes, empty and "." parts
 * drop, and ".." parts, colons, NULs, parts ending in a space or dot, empty results and ".vq-"
 * names in any case are refused. The limits are 64 parts and 1024 characters, both counted on the
 * normalized result.
 */
#include "sync/manifest_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using vella::sync::sanitize_manifest_path;

namespace {

// Used for the limit rows: repeat("d/", 63) + "f" has 64 parts, the most accepted.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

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
      // The launcher's own names, in any case: a disk that ignores case takes one for the other.
      {".vq-sync.lock", std::nullopt},
      {"mods/.VQ-1f.tmp", std::nullopt},
      {"config/.Vq-x/a", std::nullopt},
      {".vq/x", ".vq/x"},
      {"a.vq-x", "a.vq-x"},
      {repeat("d/", 63) + "f", repeat("d/", 63) + "f"},
      {repeat("d/", 64) + "f", std::nullopt},
      {repeat("./", 200) + repeat("d//", 63) + "f", repeat("d/", 63) + "f"},
      {std::string(1024, 'n'), std::string(1024, 'n')},
      {std::string(1025, 'n'), std::nullopt},
      {std::string(1000, 'n') + "/" + std::string(24, 'f'), std::nullopt},
  };
  // Quoting the input keeps leading or trailing spaces visible when a row fails.
  for (const auto& c : cases) EXPECT_EQ(sanitize_manifest_path(c.in), c.out) << '"' << c.in << '"';
}

}  // namespace
