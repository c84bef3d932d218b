// The strict JSON reader: what it refuses, and the texts it refuses with.

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vella::json {
namespace {

// One row of the parse table: `name` becomes the test's name, and `dup` is the policy for repeated
// keys. An empty `error` means the text must parse, and any other value is the exact text the
// refusal must carry.
struct ParseCase {
  const char* name;
  std::string text;
  Duplicates dup;
  std::string error;  // empty: parses
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

// Parses with the row's own duplicate policy. On a refusal that should have been a success, the
// reader's error text is printed so the row can be read at once.
TEST_P(ParseTable, AcceptsOrRefusesWithItsText) {
  const auto& c = GetParam();
  auto v = parse(c.text, c.dup);
  if (c.error.empty()) {
    EXPECT_TRUE(v.has_value()) << c.text << " -> " << v.error();
  } else {
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
}

// Builds `depth` opening brackets followed by as many closing ones, so nested(2) is "[[]]". Each
// bracket adds one level, which puts 128 levels just inside the recursion limit and 129 just past
// it.
std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

// Positions in error texts are line and column. In "{\"a\":1} x" the stray x is the ninth
// character, so the error says column 9. An empty text has read nothing yet and reports column 0.
INSTANTIATE_TEST_SUITE_P(
    Json, ParseTable,
    ::testing::Values(
        ParseCase{"plain_object", R"({"a":1,"b":2})", Duplicates::Refuse, ""},
        ParseCase{"white_space_around", " \t\r\n{\"a\":1}\n ", Duplicates::Refuse, ""},
        ParseCase{"duplicate_refused", R"({"token":"x","token":"y"})", Duplicates::Refuse, "duplicate field `token`"},
        ParseCase{"duplicate_after_null", R"({"a":null,"a":1})", Duplicates::Refuse, "duplicate field `a`"},
        ParseCase{"duplicate_nested", R"({"o":{"k":1,"k":2}})", Duplicates::Refuse, "duplicate field `k`"},
        ParseCase{"duplicate_kept_last", R"({"token":"x","token":"y"})", Duplicates::KeepLast, ""},
        ParseCase{"depth_128", nested(128), Duplicates::Refuse, ""},
        ParseCase{"depth_129", nested(129), Duplicates::Refuse, "recursion limit exceeded"},
        ParseCase{"empty_text", "", Duplicates::Refuse, "EOF while parsing a value at line 1 column 0"},
        ParseCase{"trailing_text", "{\"a\":1} x", Duplicates::Refuse, "trailing characters at line 1 column 9"},
        ParseCase{"html", "<html>", Duplicates::Refuse, "expected value at line 1 column 1"},
        ParseCase{"byte_order_mark", "\xEF\xBB\xBF{}", Duplicates::Refuse, "expected value at line 1 column 1"},
        ParseCase{"bad_utf8", "\"\xC3\x28\"", Duplicates::Refuse, "invalid string at line 1 column 3"},
        // Form feed is not one of the four JSON white-space characters.
        ParseCase{"form_feed", "\f{}", Duplicates::Refuse, "expected value at line 1 column 1"}),
    [](const auto& p) { return std::string(p.param.name); });

// Keys and strings of 8 MiB must not be copied whole into an error. A repeated key is quoted by
// its first 64 bytes and an ellipsis, and an unclosed string or a bad escape gives an error under
// 100 bytes.
TEST(Json, ErrorTextsQuoteOnlyTheStartOfAHugeToken) {
  const std::string big(8 * 1024 * 1024, 'k');
  const std::string head(64, 'k');
  // Called with the default arguments, which refuse the repeated key.
  auto dup = parse("{\"" + big + "\":1,\"" + big + "\":2}");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `" + head + "…`");
  auto open_string = parse("\"" + big);
  ASSERT_FALSE(open_string);
  EXPECT_LT(open_string.error().size(), 100u) << open_string.error().substr(0, 200);
  auto bad_escape = parse("\"" + big + "\\q\"");
  ASSERT_FALSE(bad_escape);
  EXPECT_LT(bad_escape.error().size(), 100u);
  // A typed read of a long string names its start only, cut on a character boundary.
  const Value cyrillic([] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "ж";
    return s;
  }());
  EXPECT_EQ(describe_unexpected(cyrillic), "string \"" + [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "ж";
    return s;
  }() + "…\"");
  Value record = Value::object();
  record["id"] = big;
  // Wraps the 8 MiB string as the `id` field of a one-field record. The read fails on type, and
  // the error quotes only the start of the string.
  RecordReader r(record, "PackInfo", {"id"}, 1);
  (void)r.required_u32("id");
  // The reader records its failure instead of returning it, so the read's result is dropped and
  // ok() and error() are checked afterwards.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid type: string \"" + head + "…\", expected u32");
}

// n tiny values: a list of n - 1 zeros (the list itself is one value).
std::string tiny_values(std::size_t n) {
  // For n = 3 this builds "[0,0]", which is one list and two zeros, three values in all. For n = 1
  // it builds "[]".
  std::string s = "[";
  for (std::size_t i = 1; i < n; ++i) s += i == 1 ? "0" : ",0";
  return s + "]";
}

// The third argument of parse caps how many values a document may hold. Its default is sized for a
// single record, not for a list.
TEST(Json, ValueCountIsBoundedByTheDocumentsKind) {
  // Every kind of value counts once: containers, members' values and scalars (keys do not).
  EXPECT_TRUE(parse(R"({"a":[1,"x",null],"b":{}})", Duplicates::Refuse, 6));
  EXPECT_EQ(parse(R"({"a":[1,"x",null],"b":{}})", Duplicates::Refuse, 5), std::unexpected(std::string("too many values")));
  // A record reply may not hold a list's worth; a list document may.
  const std::string list = tiny_values(kRecordValues + 1);
  EXPECT_EQ(parse(list), std::unexpected(std::string("too many values")));
  // KeepLast is given only to reach the third parameter. The list has no objects, so there are no
  // keys to repeat.
  EXPECT_TRUE(parse(list, Duplicates::KeepLast, kListValues));
  EXPECT_EQ(parse(tiny_values(kListValues + 1), Duplicates::KeepLast, kListValues),
            std::unexpected(std::string("too many values")));
}

TEST(Json, KeepLastKeepsTheLastValueOfARepeatedMember) {
  // The later value replaces the earlier one even when its kind differs, here an integer replaced
  // by an object.
  auto v = parse(R"({"k":1,"k":{"x":2}})", Duplicates::KeepLast);
  ASSERT_TRUE(v);
  EXPECT_EQ(dump(*v), R"({"k":{"x":2}})");
}

// An error text naming a path that is not valid UTF-8 reaches the page whole: each
// maximal invalid part of it one U+FFFD, as the page's TextDecoder reads the same bytes.
TEST(Json, DumpReplacesBytesThatAreNotTextAsTheWebDoes) {
  const struct {
    std::string_view bytes, page;
  } rows[] = {
      {"A\xff" "B", "A\uFFFDB"},
      {"\xe0\x80" "A", "\uFFFD\uFFFDA"},              // overlong: each byte alone
      {"\xed\xa0\x80" "A", "\uFFFD\uFFFD\uFFFDA"},    // a surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xf0\x9f\x98", "\uFFFD"},                      // cut short at the end: one
      {"\xe2\x82" "A", "\uFFFDA"},                     // cut short before text: one
      {"\xe2(\xa1", "\uFFFD(\uFFFD"},
      {"\xf0\x9f\x98\x80\xf0", "\U0001F600\uFFFD"},
      {"/games/mods\xff\xfe: Permission denied (os error 13)", "/games/mods\uFFFD\uFFFD: Permission denied (os error 13)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.page);
    std::string out;
    // Builds an object with one string member from raw bytes. dump must not throw on bytes that
    // are not valid UTF-8, and it writes each replacement as the character itself.
    ASSERT_NO_THROW(out = dump(Value{{"error", std::string(row.bytes)}}));
    EXPECT_EQ(out, "{\"error\":\"" + std::string(row.page) + "\"}");
  }
}

TEST(Json, DumpWritesMembersInByteOrder) {
  // The order is by byte value: "B" (0x42) comes before "a" and "b", and "é" starts with a byte
  // above 0x7F, so it comes last.
  auto v = parse(R"({"b":1,"a":2,"B":3,"é":4})");
  ASSERT_TRUE(v);
  EXPECT_EQ(dump(*v), "{\"B\":3,\"a\":2,\"b\":1,\"é\":4}");
}

// One row of the record table, in the same shape as ParseCase but always parsed with the default
// policy.
struct RecordCase {
  const char* name;
  std::string text;
  std::string error;  // empty: reads
};

class RecordTable : public ::testing::TestWithParam<RecordCase> {};

// A small record: `name` (required string), `size` (required u32), `tag` (optional
// string), `n` (optional i64), `list` (string list), read from an object or an array.
std::expected<std::string, std::string> read_small(std::string_view text) {
  // A parse refusal is passed on unchanged, so record rows can also expect the parser's own texts,
  // such as the duplicate-field error.
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  // Five fields are named, and the array_one row shows the error counts all five. With a last
  // argument of 2, a two-element array ["a",1] still reads while a one-element array is refused.
  RecordReader r(*v, "Small", {"name", "size", "tag", "n", "list"}, 2);
  auto name = r.required_string("name");
  auto size = r.required_u32("size");
  auto tag = r.optional_string("tag");
  auto n = r.optional_i64("n");
  auto list = r.string_list("list");
  // ok() is checked once, after all five reads. The values read are used only when it holds.
  if (!r.ok()) return std::unexpected(r.error());
  // Joins the fields with "/", showing absent ones as "-" and the list by its length. For ["a",1]
  // the result is "a/1/-/-/0".
  return name + "/" + std::to_string(size) + "/" + tag.value_or("-") + "/" + (n ? std::to_string(*n) : "-") + "/" +
         std::to_string(list.size());
}

TEST_P(RecordTable, ReadsByTheRecordRules) {
  const auto& c = GetParam();
  auto got = read_small(c.text);
  if (c.error.empty()) {
    EXPECT_TRUE(got.has_value()) << c.text << " -> " << got.error();
  } else {
    ASSERT_FALSE(got.has_value()) << c.text << " -> " << *got;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

// A number with a decimal point or an exponent is a floating point value even when it is whole, so
// 6e3 is refused and shown as 6000.0. An array longer than five fields is refused with "trailing
// characters", with no position.
INSTANTIATE_TEST_SUITE_P(
    Json, RecordTable,
    ::testing::Values(
        RecordCase{"object_extra_member", R"({"name":"a","size":0,"extra":[1,{"x":null}]})", ""},
        RecordCase{"object_limits", R"({"name":"a","size":4294967295,"tag":null,"n":-9223372036854775808})", ""},
        RecordCase{"array_short", R"(["a",1])", ""},
        RecordCase{"array_full", R"(["a",1,null,5,["x"]])", ""},
        RecordCase{"missing_name", R"({"size":1})", "missing field `name`"},
        RecordCase{"name_integer", R"({"name":5,"size":1})", "invalid type: integer `5`, expected a string"},
        RecordCase{"size_negative", R"({"name":"a","size":-1})", "invalid value: integer `-1`, expected u32"},
        RecordCase{"size_too_big", R"({"name":"a","size":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        RecordCase{"size_float", R"({"name":"a","size":6144.0})", "invalid type: floating point `6144.0`, expected u32"},
        RecordCase{"size_exponent", R"({"name":"a","size":6e3})", "invalid type: floating point `6000.0`, expected u32"},
        RecordCase{"size_string", R"({"name":"a","size":"12"})", "invalid type: string \"12\", expected u32"},
        RecordCase{"n_too_big", R"({"name":"a","size":1,"n":9223372036854775808})",
                   "invalid value: integer `9223372036854775808`, expected i64"},
        RecordCase{"list_null", R"({"name":"a","size":1,"list":null})", "invalid type: null, expected a sequence"},
        RecordCase{"list_integer", R"({"name":"a","size":1,"list":[1]})", "invalid type: integer `1`, expected a string"},
        RecordCase{"array_one", R"(["a"])", "invalid length 1, expected struct Small with 5 elements"},
        RecordCase{"array_six", R"(["a",1,null,null,[],6])", "trailing characters"},
        RecordCase{"string_value", R"("a")", "invalid type: string \"a\", expected struct Small"},
        RecordCase{"null_value", "null", "invalid type: null, expected struct Small"},
        RecordCase{"name_twice", R"({"name":"a","name":"b","size":1})", "duplicate field `name`"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vella::json
