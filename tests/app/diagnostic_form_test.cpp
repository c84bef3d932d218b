// The console's diagnostic form of values.

#include "app/diagnostic_form.hpp"
#include "app/self_test.hpp"

#include <gtest/gtest.h>

namespace vella::app {
namespace {

using nlohmann::json;

TEST(DiagnosticForm, QuotedTextEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {"Привет, мир", "\"Привет, мир\""},
      {"a\xC2\xA0" "b", R"("a\u{a0}b")"},          // no-break space
      {"\xE2\x80\xA8\xE2\x80\x8B\xEF\xBB\xBF", R"("\u{2028}\u{200b}\u{feff}")"},
      {"e\xCC\x81", R"("e\u{301}")"},              // combining accent
      {"\xF0\x9F\x8E\xAE", "\"\xF0\x9F\x8E\xAE\""},  // an emoji is printable
  };
  // Streaming the input names the failing case, since every case runs inside this one test.
  for (const auto& c : cases) EXPECT_EQ(quoted_text(c.in), c.out) << c.in;
}

TEST(DiagnosticForm, Values) {
  EXPECT_EQ(diagnostic(json(nullptr)), "Null");
  EXPECT_EQ(diagnostic(json(true)), "Bool(true)");
  EXPECT_EQ(diagnostic(json(-5)), "Number(-5)");
  EXPECT_EQ(diagnostic(json(18446744073709551615u)), "Number(18446744073709551615)");
  EXPECT_EQ(diagnostic(json(1.5)), "Number(1.5)");
  // A whole double keeps its ".0", so 2.0 prints differently from the integer 2.
  EXPECT_EQ(diagnostic(json(2.0)), "Number(2.0)");
  EXPECT_EQ(diagnostic(json("x")), "String(\"x\")");
  EXPECT_EQ(diagnostic(json::array()), "Array []");
  EXPECT_EQ(diagnostic(json::object()), "Object {}");
  // Object keys come out in byte order at every level, so "Z" precedes "z" and "a" precedes "b".
  EXPECT_EQ(diagnostic(json::parse(R"({"b":[1,{"z":null,"Z":false}],"a":"s"})")),
            R"(Object {"a": String("s"), "b": Array [Number(1), Object {"Z": Bool(false), "z": Null}]})");
  // The list form has no leading "Array" tag, but nested arrays keep theirs.
  EXPECT_EQ(diagnostic_list(json::parse("[1,[2]]")), "[Number(1), Array [Number(2)]]");
}

TEST(SelfTestLines, ModesAndLoginValues) {
  EXPECT_EQ(packs_line_value(json::array()), "Ok([])");
  EXPECT_EQ(packs_line_value(std::unexpected(std::string("a \"b\""))), R"(Err("a \"b\""))");
  // A token string is masked as "***", while a null token prints as Null.
  EXPECT_EQ(login_line_value(json{{"token", "abc"}, {"status", "ok"}}),
            R"(Object {"status": String("ok"), "token": String("***")})");
  EXPECT_EQ(login_line_value(json{{"token", nullptr}}), R"(Object {"token": Null})");
}

}  // namespace
}  // namespace vella::app
