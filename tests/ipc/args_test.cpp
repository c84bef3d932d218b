// Argument kinds: what each accepts, and the texts of what it refuses.

#include "ipc/args.hpp"

#include <gtest/gtest.h>

#include <array>

namespace vella::ipc {
namespace {

using nlohmann::json;

// One table row: the value put under key "k", whether take_arg accepts it, and what it yields. The
// label becomes the generated test's name through the lambda at the end of the instantiation, so
// each label must be unique and a valid identifier.
struct KindCase {
  const char* label;
  ArgKind kind;
  json value;  // discarded: the key is missing
  bool accepted;
  json taken;  // what an accepted value reads as
};

// A discarded value marks an absent key. Null is kept as a separate case because some kinds refuse
// it: text and flag refuse null, but the opt_ kinds take it.
json missing() { return json(json::value_t::discarded); }

class ArgKindTest : public ::testing::TestWithParam<KindCase> {};

// args always holds an unrelated "other" key, so every case also checks that take_arg reads only
// the key its spec names.
TEST_P(ArgKindTest, TakesOrRefuses) {
  const auto& c = GetParam();
  json args = json::object();
  args["other"] = "ignored";
  if (!c.value.is_discarded()) args["k"] = c.value;
  auto r = take_arg("cmd", args, ArgSpec{"k", c.kind});
  // On a wrong outcome, the message shows either the taken value or the refusal text.
  ASSERT_EQ(r.has_value(), c.accepted) << (r ? r->dump() : r.error());
  if (c.accepted) {
    EXPECT_EQ(*r, c.taken);
  }
}

const json kObj = json{{"a", "b"}};
// A complete fetch item, expected back unchanged with all its keys, including the empty url.
const json kItem = json{{"path", "mods/a.jar"}, {"p", "mods/a.jar"}, {"sha256", "ab"}, {"h", "ab"}, {"size", 10}, {"url", ""}};

// Both missing and null read as null for the opt_ kinds; the required kinds refuse both, except
// any_json, which takes null but not a missing key. opt_count accepts integers from 0 up to
// 4294967295 and refuses 4294967296, negatives, strings and any floating-point number, even a
// whole one like 4096.0. fetch_items takes an item with only a path, and refuses a non-object
// item, a non-string path and a negative size.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ArgKindTest,
    ::testing::Values(
        KindCase{"text", ArgKind::text, "x", true, "x"},
        KindCase{"text_empty", ArgKind::text, "", true, ""},
        KindCase{"text_missing", ArgKind::text, missing(), false, {}},
        KindCase{"text_null", ArgKind::text, nullptr, false, {}},
        KindCase{"text_number", ArgKind::text, 5, false, {}},
        KindCase{"opt_text", ArgKind::opt_text, "x", true, "x"},
        KindCase{"opt_text_missing", ArgKind::opt_text, missing(), true, nullptr},
        KindCase{"opt_text_null", ArgKind::opt_text, nullptr, true, nullptr},
        KindCase{"opt_text_bool", ArgKind::opt_text, true, false, {}},
        KindCase{"flag", ArgKind::flag, false, true, false},
        KindCase{"flag_missing", ArgKind::flag, missing(), false, {}},
        KindCase{"flag_null", ArgKind::flag, nullptr, false, {}},
        KindCase{"flag_text", ArgKind::flag, "true", false, {}},
        KindCase{"flag_number", ArgKind::flag, 1, false, {}},
        KindCase{"opt_flag", ArgKind::opt_flag, true, true, true},
        KindCase{"opt_flag_missing", ArgKind::opt_flag, missing(), true, nullptr},
        KindCase{"opt_flag_null", ArgKind::opt_flag, nullptr, true, nullptr},
        KindCase{"opt_flag_text", ArgKind::opt_flag, "false", false, {}},
        KindCase{"count_zero", ArgKind::opt_count, 0, true, 0},
        KindCase{"count_max", ArgKind::opt_count, 4294967295ULL, true, 4294967295ULL},
        KindCase{"count_above_max", ArgKind::opt_count, 4294967296ULL, false, {}},
        KindCase{"count_negative", ArgKind::opt_count, -1, false, {}},
        KindCase{"count_fraction", ArgKind::opt_count, 4096.5, false, {}},
        KindCase{"count_float_whole", ArgKind::opt_count, 4096.0, false, {}},
        KindCase{"count_text", ArgKind::opt_count, "4096", false, {}},
        KindCase{"count_missing", ArgKind::opt_count, missing(), true, nullptr},
        KindCase{"count_null", ArgKind::opt_count, nullptr, true, nullptr},
        KindCase{"list", ArgKind::text_list, json::array({"a", "b"}), true, json::array({"a", "b"})},
        KindCase{"list_empty", ArgKind::text_list, json::array(), true, json::array()},
        KindCase{"list_missing", ArgKind::text_list, missing(), false, {}},
        KindCase{"list_null", ArgKind::text_list, nullptr, false, {}},
        KindCase{"list_bad_item", ArgKind::text_list, json::array({"a", 1}), false, {}},
        KindCase{"list_object", ArgKind::text_list, kObj, false, {}},
        KindCase{"map", ArgKind::text_map, kObj, true, kObj},
        KindCase{"map_missing", ArgKind::text_map, missing(), false, {}},
        KindCase{"map_null", ArgKind::text_map, nullptr, false, {}},
        KindCase{"map_bad_value", ArgKind::text_map, json{{"a", 1}}, false, {}},
        KindCase{"map_array", ArgKind::text_map, json::array(), false, {}},
        KindCase{"any", ArgKind::any_json, json::array({1, "x"}), true, json::array({1, "x"})},
        KindCase{"any_null", ArgKind::any_json, nullptr, true, nullptr},
        KindCase{"any_missing", ArgKind::any_json, missing(), false, {}},
        KindCase{"opt_json", ArgKind::opt_json, 7, true, 7},
        KindCase{"opt_json_missing", ArgKind::opt_json, missing(), true, nullptr},
        KindCase{"opt_json_null", ArgKind::opt_json, nullptr, true, nullptr},
        KindCase{"fetch", ArgKind::fetch_items, json::array({kItem}), true, json::array({kItem})},
        KindCase{"fetch_partial_item", ArgKind::fetch_items, json::array({json{{"path", "a"}}}), true,
                 json::array({json{{"path", "a"}}})},
        KindCase{"fetch_missing", ArgKind::fetch_items, missing(), false, {}},
        KindCase{"fetch_null", ArgKind::fetch_items, nullptr, false, {}},
        KindCase{"fetch_not_object", ArgKind::fetch_items, json::array({"a"}), false, {}},
        KindCase{"fetch_bad_path", ArgKind::fetch_items, json::array({json{{"path", 1}}}), false, {}},
        KindCase{"fetch_negative_size", ArgKind::fetch_items, json::array({json{{"size", -1}}}), false, {}}),
    [](const auto& p) { return std::string(p.param.label); });

// invalid_args_text wraps a reason with the key and command in backticks. That is the prefix the
// window test expects for prefs_store's memoryMb.
TEST(ArgTexts, MissingKeyNamesCommandAndKey) {
  auto r = take_arg("build_fingerprint", json::object(), ArgSpec{"checkedPaths", ArgKind::text_list});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "command build_fingerprint missing required key checkedPaths");
  EXPECT_EQ(invalid_args_text("checkedPaths", "build_fingerprint", r.error()),
            "invalid args `checkedPaths` for command `build_fingerprint`: "
            "command build_fingerprint missing required key checkedPaths");
}

TEST(ArgTexts, WrongKindDescribesFoundAndExpected) {
  // Out-of-range integers read "invalid value" and wrong JSON types read "invalid type". Strings
  // are shown in double quotes, and other values in backticks.
  const std::array<std::pair<json, std::string>, 5> cases{{
      {json(-1), "invalid value: integer `-1`, expected u32"},
      {json(4294967296ULL), "invalid value: integer `4294967296`, expected u32"},
      {json(4096.5), "invalid type: floating point `4096.5`, expected u32"},
      {json("4096"), "invalid type: string \"4096\", expected u32"},
      {json(true), "invalid type: boolean `true`, expected u32"},
  }};
  for (const auto& [value, text] : cases) {
    // Each value sits under the spec's own key, so every refusal comes from its kind, not from a
    // missing key.
    auto r = take_arg("prefs_store", json{{"memoryMb", value}}, ArgSpec{"memoryMb", ArgKind::opt_count});
    ASSERT_FALSE(r) << value.dump();
    EXPECT_EQ(r.error(), text);
  }
}

TEST(ArgTexts, BytesPayload) {
  // The args are a binary value rather than an object, and the refusal names the command and the
  // key it wanted.
  auto r = take_arg("shell_open_link", json::binary({1, 2, 3}), ArgSpec{"url", ArgKind::text});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "command shell_open_link expected a value for key url but the IPC call used a bytes payload");
}

// take_args checks the specs in the order given and stops at the first failure. It reports that
// failure in the invalid_args_text form.
TEST(TakeArgs, FirstFailureInOrderDecides) {
  const std::array specs{ArgSpec{"a", ArgKind::text}, ArgSpec{"b", ArgKind::flag}, ArgSpec{"c", ArgKind::text}};
  // b is of the wrong kind and c is missing: b comes first.
  auto r = take_args("cmd", json{{"a", "x"}, {"b", "no"}}, specs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `b` for command `cmd`: invalid type: string \"no\", expected a boolean");

  // An extra key such as "d" does not make the call fail; only the listed specs are read.
  auto ok = take_args("cmd", json{{"a", "x"}, {"b", true}, {"c", "y"}, {"d", 1}}, specs);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text("a"), "x");
  EXPECT_TRUE(ok->flag("b"));
  EXPECT_EQ(ok->opt_text("d"), std::nullopt);  // not taken, so absent
}

TEST(TakeArgs, TypedAccess) {
  const std::array specs{ArgSpec{"n", ArgKind::opt_count}, ArgSpec{"m", ArgKind::opt_count},
                         ArgSpec{"l", ArgKind::text_list}, ArgSpec{"h", ArgKind::text_map},
                         ArgSpec{"j", ArgKind::any_json}};
  // "m" and "j" are both null: opt_count reads it as absent, while any_json keeps it as a value.
  auto r = take_args("cmd", json{{"n", 0}, {"m", nullptr}, {"l", {"x", "y"}}, {"h", {{"k", "v"}}}, {"j", nullptr}},
                     specs);
  ASSERT_TRUE(r) << r.error();
  // Zero is a present count, not an absent one.
  EXPECT_EQ(r->opt_count("n"), 0u);
  EXPECT_EQ(r->opt_count("m"), std::nullopt);
  EXPECT_EQ(r->text_list("l"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(r->text_map("h").at("k"), "v");
  // value() returns the taken JSON itself, so the null given for "j" comes back as null.
  EXPECT_TRUE(r->value("j").is_null());
}

}  // namespace
}  // namespace vella::ipc
