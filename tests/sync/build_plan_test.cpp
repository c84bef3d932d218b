// The sync plan: the path rules (each with its own normal form) and the plan for the
// situations a pack folder is found in.

#include "sync/build_plan.hpp"
#include "sync/path_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vella::sync {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// Shows which paths need a hash check, with and without checked and forced lists.
TEST(PathRules, NeedsHashCheck) {
  struct Case {
    std::string path;
    Strings checked, forced;
    bool want;
  };
  const Case cases[] = {
      {"client.jar", {}, {}, true},
      {"CLIENT.JAR", {}, {}, true},
      {"//client.jar", {}, {}, true},
      {"Libraries/org/x.txt", {}, {}, true},
      {"natives/y.dll", {}, {}, true},
      {"\\natives\\y.dll", {}, {}, false},  // only "/" is stripped before the test
      {"nativesx/y.dll", {}, {}, false},
      {"config/game.cfg", {"config"}, {}, false},  // checked covers executable kinds only
      {"mods/a.jar", {"mods"}, {}, true},
      {"mods/readme.txt", {"mods"}, {}, false},
      {"mods/readme.txt", {}, {"mods"}, true},
      {"MODS/Ä.JAR", {"mods"}, {}, true},
      {"Àddons/x.ZIP", {"àddons"}, {}, true},  // full Unicode lower case, not ASCII only
      {"modsextra/a.jar", {"mods"}, {}, false},
  };
  // Default kinds under client.jar, libraries and natives are checked in any letter case. A
  // `checked` list adds only executable kinds below it, while a `forced` list adds every file
  // below it.
  for (const auto& c : cases)
    EXPECT_EQ(needs_hash_check(c.path, c.checked, c.forced), c.want) << c.path;
}

// The kind comes from the last extension only, compared in any letter case; a bare ".so" counts,
// and "so" does not.
TEST(PathRules, FileKindOf) {
  for (const char* yes : {"a.jar", "b.ZIP", "C.class", "d.Dll", "e.exe", "f.bat", "g.cmd", "h.vbs", "i.ps1", "j.so",
                          "k.dylib", "l.JNILIB", ".so", "dir.jar"})
    EXPECT_TRUE(file_kind_of(yes)) << yes;
  for (const char* no : {"a.jar.txt", "xjar", "so", "a.json", "", "native.sox"}) EXPECT_FALSE(file_kind_of(no)) << no;
}

// Shows how list items match paths.
TEST(PathRules, PathMatchesList) {
  struct Case {
    std::string path;
    Strings items;
    bool want;
  };
  // Items are trimmed of "/" and then of "\" at both ends, compared in any letter case, and match
  // whole leading segments. An item that trims to nothing matches nothing.
  const Case cases[] = {
      {"mods/a.jar", {"/Mods\\"}, true},
      {"MODS/B.JAR", {"/Mods\\"}, true},
      {"mods", {"mods"}, true},
      {"modsextra/a.jar", {"mods"}, false},
      {"mods/a.jar", {""}, false},
      {"mods/a.jar", {"///"}, false},
      {"mods/a.jar", {"\\\\"}, false},
      {"mods/a.jar", {"\\/mods/\\"}, false},  // "/" trimmed first, then "\": "/mods/" is left
      {"config/sub/x", {"\\config\\sub"}, true},
      {"mods/a.jar", {}, false},
      {"x/a", {"y", "", "x"}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_matches_list(c.path, c.items), c.want) << c.path << " in " << json(c.items).dump();
}

// Shows how a digest is compared with the local hashes.
TEST(PathRules, HashMatchesKnown) {
  const std::map<std::string, std::string> known{{"a", "ABCDEF"}, {"e", ""}, {"u", "é"}};
  // The local digest is compared in any ASCII letter case.
  EXPECT_TRUE(hash_matches_known(known, "abcdef", "a"));
  EXPECT_FALSE(hash_matches_known(known, "abcde", "a"));
  // The key itself must match exactly, letter case included.
  EXPECT_FALSE(hash_matches_known(known, "abcdef", "A"));
  EXPECT_TRUE(hash_matches_known(known, "", "e"));
  EXPECT_FALSE(hash_matches_known(known, "É", "u"));  // ASCII folding only
  // A missing key never matches, not even the empty digest.
  EXPECT_FALSE(hash_matches_known({}, "", "e"));
}

// `known` holds local path-to-digest pairs, as build_fingerprint gives them. The last four lists
// are the expected plan.
struct PlanCase {
  std::string name;
  std::string entries;  // JSON array
  std::map<std::string, std::string> known;
  Strings checked, enabled, force;
  Strings download, remove, disable, restore;
  std::string manifest_extra = "";  // more members of the manifest, JSON object text without braces
};

// Wraps the entries, plus any extra manifest members, into one manifest document and plans it.
BuildPlan plan_for(const PlanCase& c) {
  std::string doc = "{\"entries\":" + c.entries + (c.manifest_extra.empty() ? "" : "," + c.manifest_extra) + "}";
  return plan_build(BuildManifest{json::parse(doc)}, PlanInputs{c.known, c.checked, c.enabled, c.force});
}

Strings paths_of(const std::vector<FetchItem>& items) {
  Strings out;
  for (const auto& i : items) out.push_back(i.path);
  return out;
}

// The remove order is not fixed, so both sides are sorted.
Strings sorted(Strings s) {
  std::ranges::sort(s);
  return s;
}

TEST(BuildPlan, Situations) {
  // Two distinct 64-character digests.
  const std::string H1(64, 'a'), H2(64, 'b');
  // client.jar and libraries/x.jar are hash-checked by default; config/game.cfg is not; opt.jar is
  // optional.
  const std::string ordinary = R"([
    {"path":"client.jar","sha256":")" + H1 + R"("},
    {"path":"libraries/x.jar","sha256":")" + H1 + R"("},
    {"path":"config/game.cfg","sha256":")" + H1 + R"("},
    {"path":"mods/opt.jar","sha256":")" + H1 + R"(","extra":true}])";
  // A worked case is "only hash-checked files are compared": client.jar has H2 against the
  // manifest's H1, so it is downloaded. config/game.cfg also has H2 but is not hash-checked.
  // opt.jar is not enabled and not present, so nothing is done for it. Another is "duplicate
  // entries give two items", where each copy yields its own download or disable.
  const PlanCase cases[] = {
      {"new pack folder", ordinary, {}, {}, {"mods/opt.jar"}, {},
       {"client.jar", "libraries/x.jar", "config/game.cfg", "mods/opt.jar"}, {}, {}, {}},
      {"only hash-checked files are compared", ordinary,
       {{"client.jar", H2}, {"libraries/x.jar", H1}, {"config/game.cfg", H2}}, {}, {}, {},
       {"client.jar"}, {}, {}, {}},
      {"upper-case local digest matches", ordinary,
       {{"client.jar", std::string(64, 'A')}, {"libraries/x.jar", H1}, {"config/game.cfg", H1}}, {}, {}, {}, {}, {}, {}, {}},
      {"hash-checked entry without digest", R"([{"path":"natives/y.dll"},{"path":"client.jar"}])",
       {{"natives/y.dll", H1}, {"client.jar", ""}}, {}, {}, {}, {"natives/y.dll"}, {}, {}, {}},
      {"enabled optional switched off, right digest: restore", ordinary,
       {{"client.jar", H1}, {"libraries/x.jar", H1}, {"config/game.cfg", H1}, {".optional_off/mods/opt.jar", H1}},
       {}, {"mods/opt.jar"}, {}, {}, {}, {}, {"mods/opt.jar"}},
      {"enabled optional switched off, wrong digest: download", ordinary,
       {{"client.jar", H1}, {"libraries/x.jar", H1}, {"config/game.cfg", H1}, {".optional_off/mods/opt.jar", H2}},
       {}, {"mods/opt.jar"}, {}, {"mods/opt.jar"}, {}, {}, {}},
      {"enabled optional in place with a wrong digest: download", ordinary,
       {{"client.jar", H1}, {"libraries/x.jar", H1}, {"config/game.cfg", H1}, {"mods/opt.jar", H2}},
       {}, {"mods/opt.jar"}, {}, {"mods/opt.jar"}, {}, {}, {}},
      {"disabled optional in place: disable whatever its digest", ordinary,
       {{"client.jar", H1}, {"libraries/x.jar", H1}, {"config/game.cfg", H1}, {"mods/opt.jar", H2}},
       {"mods"}, {}, {"mods"}, {}, {}, {"mods/opt.jar"}, {}},
      {"disabled optional already off: nothing", ordinary,
       {{"client.jar", H1}, {"libraries/x.jar", H1}, {"config/game.cfg", H1}, {".optional_off/mods/opt.jar", H2}},
       {}, {}, {}, {}, {}, {}, {}},
      {"extra must be the JSON value true",
       R"([{"path":"a.txt","extra":"true"},{"path":"b.txt","extra":1},{"path":"c.txt","extra":true}])", {}, {},
       {}, {}, {"a.txt", "b.txt"}, {}, {}, {}},
      {"enabled items: backslashes and leading slashes, not a trailing one",
       R"([{"path":"mods/a.jar","extra":true},{"path":"mods/b.jar","extra":true},{"path":"mods/c.jar","extra":true}])",
       {}, {}, {"\\mods\\a.jar", "//mods/b.jar", "mods/c.jar/"}, {}, {"mods/a.jar", "mods/b.jar"}, {}, {}, {}},
      {"unlisted local files: hash-checked ones go",
       "[]",
       {{"client.jar", H1}, {"natives/old.dll", H1}, {"saves/world/level.dat", H1}, {"options.txt", H1},
        {"mods/extra.jar", H1}, {"mods/readme.txt", H1}},
       {}, {}, {}, {}, {"client.jar", "natives/old.dll"}, {}, {}},
      {"unlisted local files under a checked folder", "[]", {{"mods/extra.jar", H1}, {"mods/readme.txt", H1}},
       {"mods"}, {}, {}, {}, {"mods/extra.jar"}, {}, {}},
      {"unlisted local files under a forced folder", "[]", {{"mods/extra.jar", H1}, {"mods/readme.txt", H1}},
       {}, {}, {"mods"}, {}, {"mods/extra.jar", "mods/readme.txt"}, {}, {}},
      {"local keys with leading separators", "[]", {{"\\libraries\\a.jar", H1}, {"/libraries/a.jar", H1}},
       {}, {}, {}, {}, {"libraries/a.jar", "libraries/a.jar"}, {}, {}},
      {"switched-off files are never deleted", "[]", {{".optional_off/natives/x.dll", H1}}, {}, {}, {"/"}, {}, {},
       {}, {}},
      {"letter case counts for the sets", R"([{"path":"mods/a.jar","sha256":")" + H1 + R"("}])",
       {{"Mods/A.jar", H1}}, {"mods"}, {}, {}, {"mods/a.jar"}, {"Mods/A.jar"}, {}, {}},
      {"forceUpdate item with blanks and backslashes", R"([{"path":"config/a.cfg","sha256":")" + H1 + R"("}])",
       {{"config/a.cfg", H2}, {"config/old.cfg", H2}}, {}, {}, {"  \\config\\ ", "/\\/", ""},
       {"config/a.cfg"}, {"config/old.cfg"}, {}, {}},
      {"forced and checked paths from the manifest", R"([{"path":"cfg/a.cfg","sha256":")" + H1 + R"("}])",
       {{"cfg/a.cfg", H2}, {"jars/x.jar", H2}}, {}, {}, {}, {"cfg/a.cfg"}, {"jars/x.jar"}, {}, {},
       R"("forced_paths":[" /cfg/ "],"checked_paths":["\\jars"])"},
      {"a refused manifest path protects nothing",
       R"([{"path":"natives/bad./x.dll"},{"path":"../client.jar"},{"path":"C:/x"},5])",
       {{"natives/bad./x.dll", H1}}, {}, {}, {}, {}, {"natives/bad./x.dll"}, {}, {}},
      {"enabled items keep their letter case", R"([{"path":"mods/a.jar","extra":true}])", {{"mods/a.jar", H1}}, {},
       {"Mods/A.jar"}, {}, {}, {}, {"mods/a.jar"}, {}},
      {"forced items are trimmed of blanks, checked items are taken as received",
       R"([{"path":"mods/a.jar","sha256":")" + H1 + R"("},{"path":"cfg/b.txt","sha256":")" + H1 + R"("}])",
       {{"mods/a.jar", H2}, {"cfg/b.txt", H2}}, {" mods"}, {}, {" CFG "}, {"cfg/b.txt"}, {}, {}, {}},
      {"checked items in another letter case", R"([{"path":"mods/a.jar","sha256":")" + H1 + R"("}])",
       {{"mods/a.jar", H2}, {"MODS/x.JAR", H2}}, {"\\MODS/"}, {}, {}, {"mods/a.jar"}, {"MODS/x.JAR"}, {}, {}},
      {"local keys: the slash run, then the backslash run, nothing more", "[]",
       {{"/\\/libraries/a.jar", H1}, {"\\Libraries\\B.JAR", H1}}, {}, {}, {}, {},
       {"/libraries/a.jar", "Libraries/B.JAR"}, {}, {}},
      {"a local key that the prune would read as a listed or switched-off file is kept",
       R"([{"path":"mods/a.jar","sha256":")" + H1 + R"("},{"path":"mods/o.jar","extra":true}])",
       {{"mods//a.jar", H1}, {"mods/./o.jar", H1}, {"./.optional_off/mods/o.jar", H1}, {"mods/x/../gone.jar", H1},
        {"mods//old.jar", H1}},
       {"mods"}, {}, {}, {"mods/a.jar"}, {"mods/x/../gone.jar", "mods//old.jar"}, {}, {}},
      {"duplicate entries give two items",
       R"([{"path":"a.txt"},{"path":"a.txt"},{"path":"o.jar","extra":true},{"path":"o.jar","extra":true}])",
       {{"o.jar", H1}}, {}, {}, {}, {"a.txt", "a.txt"}, {}, {"o.jar", "o.jar"}, {}},
  };
  // Downloads, disables and restores are compared in order; removes are compared ignoring order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BuildPlan p = plan_for(c);
    EXPECT_EQ(paths_of(p.download), c.download);
    EXPECT_EQ(sorted(p.remove), sorted(c.remove));
    EXPECT_EQ(p.disable, c.disable);
    EXPECT_EQ(p.restore, c.restore);
  }
}

// Shows how a fetch item is built from a manifest entry.
TEST(BuildPlan, FetchItemsAndReplyShape) {
  const BuildManifest m{json::parse(R"({"entries":[
    {"path":"\\mods\\A.jar","sha256":"ABC","bytes":7,"url":"/download/mods/A.jar"},
    {"path":"b.txt","bytes":-5,"url":5},
    {"path":"c.txt","bytes":2.5}
  ]})")};
  // With empty inputs nothing is known locally, so every entry becomes a download.
  const json reply = build_plan_json(plan_build(m, PlanInputs{}));
  // The leading "\" is turned into "mods/A.jar" with its letter case kept. A negative or
  // fractional size becomes 0, and a non-string url becomes "".
  const json want = json::parse(R"({"delete":[],"disable":[],"restore":[],"download":[
    {"h":"ABC","p":"mods/A.jar","path":"mods/A.jar","sha256":"ABC","size":7,"url":"/download/mods/A.jar"},
    {"h":"","p":"b.txt","path":"b.txt","sha256":"","size":0,"url":""},
    {"h":"","p":"c.txt","path":"c.txt","sha256":"","size":0,"url":""}]})");
  EXPECT_EQ(reply, want);
  // An empty manifest gives four empty lists; the JSON objects compare equal whatever their key
  // order.
  EXPECT_EQ(build_plan_json(plan_build(BuildManifest{json::parse(R"({"entries":[]})")}, PlanInputs{})),
            json::parse(R"({"delete":[],"disable":[],"download":[],"restore":[]})"));
}

}  // namespace
}  // namespace vella::sync
