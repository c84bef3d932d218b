// "prefs.json": reading rules, the fixed layout, and what happens to unusable files.

#include "core/data_folder.hpp"
#include "core/prefs.hpp"
#include "support/command_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vella::core {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

class PrefsFileTest : public ::testing::Test {
 protected:
  test::CommandEnv env;
  fs::path path = env.data_dir() / "prefs.json";

  std::string default_file() const {
    return "{\n"
           "  \"memory_mb\": 4096,\n"
           "  \"install_root\": \"" + (env.appdata() / ".vellaquint").string() + "\",\n"
           "  \"mirror_zone\": \"eu\",\n"
           "  \"mirror_pin\": \"\",\n"
           "  \"download_mirror\": \"\",\n"
           "  \"legacy_import_done\": false,\n"
           "  \"discord_rpc\": true\n"
           "}";
  }
};

TEST_F(PrefsFileTest, DefaultsUseTheDataFolder) {
  const Prefs d = default_prefs();
  EXPECT_EQ(d.memory_mb, 4096u);
  EXPECT_EQ(d.install_root, (env.appdata() / ".vellaquint").string());
  EXPECT_EQ(d.mirror_zone, "eu");
  EXPECT_EQ(d.mirror_pin, "");
  EXPECT_EQ(d.download_mirror, "");
  EXPECT_FALSE(d.legacy_import_done);
  EXPECT_TRUE(d.discord_rpc);
}

TEST_F(PrefsFileTest, MissingFileIsCreatedByteExact) {
  EXPECT_EQ(load_prefs_file(path), default_prefs());
  EXPECT_EQ(read(path), default_file());
  EXPECT_FALSE(fs::exists(path.string() + ".bad"));
}

TEST_F(PrefsFileTest, LayoutEscapesTexts) {
  Prefs p = default_prefs();
  p.install_root = "C:\\Games\\\"Vella\"";
  p.memory_mb = 0;
  const std::string text = serialize_prefs(p);
  EXPECT_NE(text.find("  \"install_root\": \"C:\\\\Games\\\\\\\"Vella\\\"\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"memory_mb\": 0,\n"), std::string::npos);
  EXPECT_EQ(parse_prefs(text), p);
}

struct ParseCase {
  const char* label;
  const char* text;
  bool valid;
};

class ParsePrefsTest : public PrefsFileTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParsePrefsTest, ValidOrNot) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_prefs(c.text).has_value(), c.valid) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePrefsTest,
    ::testing::Values(
        ParseCase{"empty_object", "{}", true},
        ParseCase{"white_space_around", " \t\r\n{}\n\t ", true},
        ParseCase{"unknown_keys", R"({"theme":{"deep":[1,2,{"x":null}]},"memory_mb":1})", true},
        ParseCase{"unknown_key_twice", R"({"x":1,"x":2})", true},
        ParseCase{"max_memory", R"({"memory_mb":4294967295})", true},
        ParseCase{"array_short", R"([1024,"/g"])", true},
        ParseCase{"array_full", R"([1,"a","b","c","d",true,false])", true},
        ParseCase{"empty_text", "", false},
        ParseCase{"only_space", "  \n", false},
        ParseCase{"string_value", R"("prefs")", false},
        ParseCase{"number_value", "4096", false},
        ParseCase{"null_value", "null", false},
        ParseCase{"array_bad_first", R"(["4096"])", false},
        ParseCase{"array_eight", R"([1,"a","b","c","d",true,false,1])", false},
        ParseCase{"trailing_text", R"({"memory_mb":1} x)", false},
        ParseCase{"two_values", "{} {}", false},
        ParseCase{"memory_string", R"({"memory_mb":"4096"})", false},
        ParseCase{"memory_null", R"({"memory_mb":null})", false},
        ParseCase{"memory_fraction", R"({"memory_mb":4096.5})", false},
        ParseCase{"memory_float_whole", R"({"memory_mb":4096.0})", false},
        ParseCase{"memory_exponent", R"({"memory_mb":4e3})", false},
        ParseCase{"memory_negative", R"({"memory_mb":-1})", false},
        ParseCase{"memory_too_big", R"({"memory_mb":4294967296})", false},
        ParseCase{"ram_and_memory", R"({"ram":1,"memory_mb":2})", false},
        ParseCase{"memory_twice", R"({"memory_mb":1,"memory_mb":1})", false},
        ParseCase{"root_twice_old_names", R"({"game_dir":"a","install_root":"b"})", false},
        ParseCase{"flag_as_text", R"({"discord_rpc":"true"})", false},
        ParseCase{"text_as_number", R"({"mirror_zone":1})", false},
        ParseCase{"byte_order_mark", "\xEF\xBB\xBF{}", false},
        ParseCase{"old_key_case", R"({"RAM":"x"})", true}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(PrefsFileTest, OlderKeysAreReadAndKeptUntilTheNextStore) {
  const std::string old_file = R"({"ram": 8192, "game_dir": "/srv/games", "cdn_region": "ru", "cdn_pin_base": "p"})";
  write(path, old_file);
  const Prefs p = load_prefs_file(path);
  EXPECT_EQ(p.memory_mb, 8192u);
  EXPECT_EQ(p.install_root, "/srv/games");
  EXPECT_EQ(p.mirror_zone, "ru");
  EXPECT_EQ(p.mirror_pin, "p");
  EXPECT_EQ(p.download_mirror, "");
  EXPECT_TRUE(p.discord_rpc);
  EXPECT_EQ(read(path), old_file);  // a valid file is not rewritten

  ASSERT_TRUE(store_prefs_file(path, p));
  const std::string stored = read(path);
  EXPECT_EQ(stored.find("\"ram\""), std::string::npos);
  EXPECT_NE(stored.find("\"memory_mb\": 8192"), std::string::npos);
  EXPECT_NE(stored.find("\"install_root\": \"/srv/games\""), std::string::npos);
}

TEST_F(PrefsFileTest, UnusableFileGivesDefaultsAndIsKeptAsBad) {
  for (std::string_view bad : {std::string_view(R"({"memory_mb": 8192, "ram": 8192, "mirror_pin": "keep"})"),
                               std::string_view("{\"install_root\": \"\xFF\xFE\"}"), std::string_view("")}) {
    write(path, bad);
    EXPECT_EQ(load_prefs_file(path), default_prefs());
    EXPECT_EQ(read(path), default_file());
    EXPECT_EQ(read(path.string() + ".bad"), bad);
  }
}

TEST_F(PrefsFileTest, UnreadableFileGivesDefaultsAndStoreFails) {
  // Tests run as root, so a folder stands where the file should be.
  fs::create_directories(path);
  EXPECT_EQ(load_prefs_file(path), default_prefs());
  EXPECT_TRUE(fs::is_directory(path));
  auto stored = store_prefs_file(path, default_prefs());
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), path.string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(PrefsFileTest, StoreCreatesMissingFoldersAndLeavesNoTemporaryFiles) {
  const fs::path deep = env.appdata() / "a" / "b" / "prefs.json";
  Prefs p = default_prefs();
  p.download_mirror = "https://m.example";
  ASSERT_TRUE(store_prefs_file(deep, p));
  EXPECT_EQ(load_prefs_file(deep), p);
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(deep.parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(PrefsFileTest, JsonHoldsTheSevenKeys) {
  const auto j = prefs_to_json(default_prefs());
  EXPECT_EQ(j.size(), 7u);
  EXPECT_EQ(j.at("memory_mb"), 4096);
  EXPECT_EQ(j.at("install_root"), default_prefs().install_root);
  EXPECT_EQ(j.at("mirror_zone"), "eu");
  EXPECT_EQ(j.at("mirror_pin"), "");
  EXPECT_EQ(j.at("download_mirror"), "");
  EXPECT_EQ(j.at("legacy_import_done"), false);
  EXPECT_EQ(j.at("discord_rpc"), true);
}

}  // namespace
}  // namespace vella::core
