// catalog_modes against the fake API: the whole catalogue read strictly or not at all,
// the page form of each pack, and the bearer header only for a real token.

#include "support/api_commands.hpp"

#include <gtest/gtest.h>

namespace vella {
namespace {

using nlohmann::json;
using test::outcome;

// Route the fake API answers for every call in this file.
constexpr const char* kPacks = "/api/client/catalog/packs";
// The outcome() text for a failed decode; outcome() shows a success as "ok:" plus the value and a
// failure as "err:" plus the message, as the expectations below show.
const std::string kDecode = "err:error decoding response body";

// A pack record with the nine fields the cases start from. It lacks pack_folder, loader_kind,
// access_kind, checked_paths and forced_paths, so the command's fallbacks for those five show up
// in one_a.
json pack(const std::string& id) {
  return json{{"id", id},           {"name", "N " + id},  {"description", "D"}, {"mc_version", "1.20.1"},
              {"entry_class", "M"}, {"memory_hint_mb", 4096}, {"join_host", "h:1"}, {"jvm_extra", ""},
              {"guarded", false}};
}

// Takes the pack by value, so calls nest without changing the record passed in.
json with(json p, const std::string& key, json value) {
  p[key] = std::move(value);
  return p;
}
json without(json p, const std::string& key) {
  p.erase(key);
  return p;
}
// The status text does not decide the result: the "status error with packs" case still yields its
// packs.
std::string packs_body(const json& packs, const std::string& status = "ok") {
  return json{{"status", status}, {"packs", packs}}.dump();
}

TEST(CatalogModes, PackRecordsThroughTheCommand) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string expected;  // outcome(), or "" when only success matters and `check` runs
  };
  // The command's output for pack("a") has fourteen keys in sorted order. pack_folder falls back
  // to the id "a", loader_kind and access_kind become null, and both path lists become empty.
  const std::string one_a =
      R"(ok:[{"access_kind":null,"checked_paths":[],"description":"D","entry_class":"M","forced_paths":[],)"
      R"("guarded":false,"id":"a","join_host":"h:1","jvm_extra":"","loader_kind":null,"mc_version":"1.20.1",)"
      R"("memory_hint_mb":4096,"name":"N a","pack_folder":"a"}])";
  // The memory hint is accepted from 0 to 4294967295 and rejected at -1, at 2^32, as text, or
  // written as 6144.0 or 6e3. The "memory 6144.0" and "memory 6e3" bodies are put together by
  // hand. They drop the closing brace of the dumped pack and append the number token exactly as
  // written. "id twice" drops the pack's opening brace after a leading "id":null, so the object
  // holds id twice. In "memory -1" a valid pack "b" comes first, and the whole reply still fails.
  const Case cases[] = {
      {"minimal pack, fallbacks", 200, packs_body(json::array({pack("a")})), one_a},
      {"null optional fields", 200,
       packs_body(json::array({with(with(with(pack("a"), "pack_folder", nullptr), "loader_kind", nullptr), "access_kind", nullptr)})),
       one_a},
      {"unknown key dropped", 200, packs_body(json::array({with(pack("a"), "secret", "x")})), one_a},
      {"status error with packs", 500, packs_body(json::array({pack("a")}), "error"), one_a},
      {"status error, no packs", 200, R"({"status":"error","packs":[]})", "ok:[]"},
      {"error document", 401, R"({"status":"error","error":"x"})", kDecode},
      {"empty pack_folder kept", 200, packs_body(json::array({with(pack("a"), "pack_folder", "")})), ""},
      {"memory 0", 200, packs_body(json::array({with(pack("a"), "memory_hint_mb", 0)})), ""},
      {"memory max", 200, packs_body(json::array({with(pack("a"), "memory_hint_mb", 4294967295u)})), ""},
      {"memory -1", 200, packs_body(json::array({pack("b"), with(pack("a"), "memory_hint_mb", -1)})), kDecode},
      {"memory 2^32", 200, packs_body(json::array({with(pack("a"), "memory_hint_mb", 4294967296u)})), kDecode},
      {"memory 6144.0", 200, R"({"status":"ok","packs":[)" + without(pack("a"), "memory_hint_mb").dump().substr(0,
        without(pack("a"), "memory_hint_mb").dump().size() - 1) + R"(,"memory_hint_mb":6144.0}]})", kDecode},
      {"memory 6e3", 200, R"({"status":"ok","packs":[)" + without(pack("a"), "memory_hint_mb").dump().substr(0,
        without(pack("a"), "memory_hint_mb").dump().size() - 1) + R"(,"memory_hint_mb":6e3}]})", kDecode},
      {"memory as text", 200, packs_body(json::array({with(pack("a"), "memory_hint_mb", "6144")})), kDecode},
      {"guarded missing", 200, packs_body(json::array({without(pack("a"), "guarded")})), kDecode},
      {"guarded 1", 200, packs_body(json::array({with(pack("a"), "guarded", 1)})), kDecode},
      {"checked_paths null", 200, packs_body(json::array({with(pack("a"), "checked_paths", nullptr)})), kDecode},
      {"id twice", 200, R"({"status":"ok","packs":[{"id":null,)" + pack("a").dump().substr(1) + "]}", kDecode},
      {"trailing text", 200, packs_body(json::array({pack("a")})) + " x", kDecode},
      {"not JSON", 200, "<html>", kDecode},
  };
  test::ApiCommands t;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One harness serves every case; set replaces the previous reply for the route.
    t.api.set("GET", kPacks, test::Reply{.status = c.status, .body = c.body});
    // An empty token, so no authorization header goes out.
    const auto got = t.call("catalog_modes", {{"token", ""}});
    if (!c.expected.empty()) {
      EXPECT_EQ(outcome(got), c.expected);
    } else {
      ASSERT_TRUE(got) << got.error();
    }
  }
  // An empty pack_folder stays "" and does not fall back to the id.
  t.api.set("GET", kPacks, test::Reply{.status = 200, .body = packs_body(json::array({with(pack("a"), "pack_folder", "")}))});
  EXPECT_EQ((*t.call("catalog_modes"))[0]["pack_folder"], "");
  // The ends of the memory range are passed on as they came.
  for (const std::uint64_t mb : {std::uint64_t{0}, std::uint64_t{4294967295u}}) {
    t.api.set("GET", kPacks, test::Reply{.status = 200, .body = packs_body(json::array({with(pack("a"), "memory_hint_mb", mb)}))});
    const auto got = t.call("catalog_modes");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)[0]["memory_hint_mb"], mb);
  }
}

// The packs keep the server's order z, m, a rather than being sorted by id. Only the keys inside
// each record come out sorted.
TEST(CatalogModes, ServerOrderAndFourteenSortedKeys) {
  test::ApiCommands t;
  // A braced single string becomes a one-element JSON array, which is why the dump shows ["mods"].
  json rich = with(with(with(pack("m"), "loader_kind", "forge"), "checked_paths", {"mods"}), "forced_paths", {"config"});
  rich["pack_folder"] = "m-folder";
  rich["access_kind"] = "vip";
  t.api.set("GET", kPacks, test::Reply{.status = 200, .body = packs_body(json::array({pack("z"), rich, pack("a")}))});
  const auto got = t.call("catalog_modes");
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0]["id"], "z");
  EXPECT_EQ((*got)[2]["id"], "a");
  EXPECT_EQ((*got)[1].dump(),
            R"({"access_kind":"vip","checked_paths":["mods"],"description":"D","entry_class":"M",)"
            R"("forced_paths":["config"],"guarded":false,"id":"m","join_host":"h:1","jvm_extra":"",)"
            R"("loader_kind":"forge","mc_version":"1.20.1","memory_hint_mb":4096,"name":"N m","pack_folder":"m-folder"})");
}

TEST(CatalogModes, BearerOnlyForANonEmptyToken) {
  test::ApiCommands t;
  t.api.set("GET", kPacks, test::Reply{.status = 200, .body = packs_body(json::array())});
  // A missing token, a null token, an empty token and "tk": only the last should carry a bearer
  // header.
  const json calls[] = {json::object(), {{"token", nullptr}}, {{"token", ""}}, {{"token", "tk"}}};
  for (const auto& a : calls) ASSERT_TRUE(t.call("catalog_modes", a));
  const auto sent = t.api.requests_to(kPacks);
  ASSERT_EQ(sent.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(sent[i].has_header("authorization")) << i;
  EXPECT_EQ(sent[3].header("authorization"), "Bearer tk");
  EXPECT_EQ(t.token(), std::nullopt);  // the core's token is not touched
}

// 17u << 20 is 17,825,792 bytes of padding. The JSON is otherwise valid, so the decode error comes
// from the size alone.
TEST(CatalogModes, OversizedCatalogueIsRefusedNotHeld) {
  test::ApiCommands t;
  // Far beyond any real catalogue: read as undecodable, never held whole.
  t.api.set("GET", kPacks, test::Reply{.status = 200, .body = R"({"status":"ok","packs":[],"pad":")" +
                                                              std::string(17u << 20, 'x') + R"("})"});
  EXPECT_EQ(outcome(t.call("catalog_modes")), kDecode);
}

}  // namespace
}  // namespace vella
