// Unicode white space and case through ICU.

#include "core/text.hpp"

#include <gtest/gtest.h>

namespace vella::core {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n\v\fcode\n", "code"},
      {"\xC2\xA0x\xC2\xA0", "x"},              // no-break space
      {"\xE3\x80\x80x\xE2\x80\xA8", "x"},      // ideographic space, line separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},      // zero-width space has no White_Space property
      {"   ", ""},
      {"", ""},
      {"\xFF a \xFF", "\xFF a \xFF"},          // ill-formed bytes are kept, not trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(trim_ws(c.in), c.out) << c.in;
  EXPECT_EQ(trim_ws_start("  a  "), "a  ");
  EXPECT_EQ(trim_ws_end("  a  "), "  a");
  EXPECT_TRUE(is_ws_only(" \xC2\xA0\t"));
  EXPECT_FALSE(is_ws_only(" a"));
}

TEST(Text, CaseMappingCoversNonAsciiLetters) {
  EXPECT_EQ(to_lower("ИГРОК Straße"), "игрок straße");
  EXPECT_EQ(to_upper("игрок straße"), "ИГРОК STRASSE");
  EXPECT_EQ(ascii_upper("get ü"), "GET ü");
  EXPECT_TRUE(ascii_iequals("Content-Type", "content-type"));
}

TEST(Text, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("Привет"));
  EXPECT_FALSE(is_valid_utf8("a\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // an encoded surrogate
  EXPECT_EQ(to_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace vella::core
