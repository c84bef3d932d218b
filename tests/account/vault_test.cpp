// The session vault on real files: round trips, what a load refuses, the temporary
// file, owner-only modes and a data folder that went away.

#include "account/vault.hpp"
#include "platform/owned_folder.hpp"
#include "support/api_commands.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

namespace vella {
namespace {

using nlohmann::json;
using test::outcome;
namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write_all(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

struct Vault : ::testing::Test {
  test::ApiCommands t;
  fs::path file = t.env.data_dir() / "session.json";
  fs::path tmp = t.env.data_dir() / "session.json.tmp";
};

TEST_F(Vault, StoreWritesCompactSortedPrivateJsonAndLoadGivesItBack) {
  const json session{{"username", "u"}, {"uuid", "i"}, {"token", "t"}, {"coins", 5}, {"is_admin", false},
                     {"nested", {{"b", 1}, {"a", {1, 2}}}}};
  EXPECT_EQ(outcome(t.call("vault_store", {{"session", session}})), "ok:null");
  EXPECT_EQ(read_all(file),
            R"({"coins":5,"is_admin":false,"nested":{"a":[1,2],"b":1},"token":"t","username":"u","uuid":"i"})");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(*t.call("vault_load"), session);
}

TEST_F(Vault, StoresAnyValue) {
  for (const json& v : {json(nullptr), json("text"), json(42), json::array({1, "x"})}) {
    SCOPED_TRACE(v.dump());
    ASSERT_TRUE(t.call("vault_store", {{"session", v}}));
    EXPECT_EQ(read_all(file), v.dump());
    EXPECT_EQ(*t.call("vault_load"), v);
  }
  EXPECT_FALSE(t.call("vault_store", json::object()));  // the key is required
}

TEST_F(Vault, LoadTakesOnlyOneCleanJsonValue) {
  struct Case {
    const char* what;
    std::string bytes;
    json expected;
  };
  const Case cases[] = {
      {"white space around", " \n{\"token\":\"t\"}\r\n\t", json{{"token", "t"}}},
      {"trailing text", "{\"token\":\"t\"} x", nullptr},
      {"two values", "{} {}", nullptr},
      {"empty", "", nullptr},
      {"byte-order mark", "\xEF\xBB\xBF{\"token\":\"t\"}", nullptr},
      {"invalid UTF-8", "{\"token\":\"\xC3\x28\"}", nullptr},
      {"not JSON", "token=t", nullptr},
      {"too deep", std::string(1000, '[') + std::string(1000, ']'), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_all(file, c.bytes);
    EXPECT_EQ(*t.call("vault_load"), c.expected);
  }
  fs::remove(file);
  EXPECT_EQ(outcome(t.call("vault_load")), "ok:null");
  fs::create_directory(file);  // a folder in its place
  EXPECT_EQ(outcome(t.call("vault_load")), "ok:null");
}

TEST_F(Vault, StoreOverwritesALeftOverTemporaryFileAndNarrowsItsMode) {
  write_all(file, R"({"token":"old"})");
  write_all(tmp, "partial garbage that is longer than the record");
  fs::permissions(tmp, fs::perms(0644));
  ASSERT_TRUE(t.call("vault_store", {{"session", {{"token", "new"}}}}));
  EXPECT_EQ(read_all(file), R"({"token":"new"})");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(Vault, ClearRemovesTheFileAndALeftOverTemporaryFile) {
  EXPECT_EQ(outcome(t.call("vault_clear")), "ok:null");  // nothing there: still null
  write_all(file, R"({"token":"t"})");
  write_all(tmp, R"({"token":"t2"})");
  EXPECT_EQ(outcome(t.call("vault_clear")), "ok:null");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(Vault, StoreAfterTheDataFolderWentAwayFailsAndCreatesNothing) {
  fs::remove_all(t.env.data_dir());
  const auto got = t.call("vault_store", {{"session", {{"token", "t"}}}});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("No such file or directory"), std::string::npos) << got.error();
  EXPECT_FALSE(fs::exists(t.env.data_dir()));
}

TEST_F(Vault, FailedRenameKeepsTheOldFileAndLeavesNoTemporaryOne) {
  // A non-empty folder where "session.json" should be: the rename cannot replace it.
  fs::create_directories(file / "x");
  const auto got = t.call("vault_store", {{"session", {{"token", "t"}}}});
  ASSERT_FALSE(got);
  EXPECT_TRUE(fs::is_directory(file));
  for (const auto& e : fs::directory_iterator(t.env.data_dir()))
    EXPECT_FALSE(platform::is_temp_name(e.path().filename().string())) << e.path();
}

// A FIFO at the old temporary name once held the store (and every command behind the
// core's lock) for ever; links at either name must not carry the token out.
TEST_F(Vault, HostileNamesInTheDataFolderNeitherHoldNorRedirectAStore) {
  const fs::path outside = t.env.data_dir().parent_path() / "outside";
  fs::create_directories(outside);
  write_all(outside / "victim", "outside");
  struct Shape {
    const char* name;
    std::function<void()> prepare;
  };
  const Shape shapes[] = {
      {"FIFO at the old temporary name", [&] { ::mkfifo(tmp.c_str(), 0600); }},
      {"FIFO at the vault's name", [&] { ::mkfifo(file.c_str(), 0600); }},
      {"link at the vault's name", [&] { fs::create_symlink(outside / "victim", file); }},
      {"link at the old temporary name", [&] { fs::create_symlink(outside / "victim", tmp); }},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    fs::remove(file);
    fs::remove(tmp);
    s.prepare();
    ASSERT_TRUE(t.call("vault_store", {{"session", {{"token", "t"}}}}));
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(read_all(file), R"({"token":"t"})");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
    EXPECT_EQ(read_all(outside / "victim"), "outside");
  }
}

// A data folder others may write in could hold a session they planted: the player's
// own is narrowed to 0700 (at start and before a load), another user's is not read.
TEST_F(Vault, DataFolderOthersCanWriteInIsNarrowedOrNotRead) {
  const json session{{"token", "t"}, {"username", "u"}};
  ASSERT_TRUE(t.call("vault_store", {{"session", session}}));
  const fs::path dir = t.env.data_dir();
  for (const unsigned open_mode : {0777u, 0770u, 0702u, 0720u}) {
    SCOPED_TRACE(open_mode);
    ASSERT_EQ(::chmod(dir.c_str(), open_mode), 0);
    EXPECT_EQ(*t.call("vault_load"), session);
    EXPECT_EQ(mode_of(dir), 0700u);
  }
  // The start-up narrows it as well.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  (void)test::make_test_core(t.api.base_url());
  EXPECT_EQ(mode_of(dir), 0700u);
  // A folder only readable by others is left as the player set it.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_EQ(*t.call("vault_load"), session);
  EXPECT_EQ(mode_of(dir), 0755u);

  if (::geteuid() != 0) GTEST_SKIP() << "a data folder of another user needs root to make; not run as uid " << ::geteuid();
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  EXPECT_EQ(outcome(t.call("vault_load")), "ok:null");
  EXPECT_EQ(mode_of(dir), 0777u);
  // Not writable by others any more: read again.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_EQ(*t.call("vault_load"), session);
  ASSERT_EQ(::chown(dir.c_str(), ::geteuid(), ::getegid()), 0);
}

}  // namespace
}  // namespace vella
