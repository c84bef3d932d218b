// Which links reach the system's link handler.

#include "core/text.hpp"
#include "platform/link_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vella::platform {
namespace {

struct LinkCase {
  std::string link;
  bool accepted;
  std::string opened = {};  // the trimmed link, when accepted and different from `link`
};

std::string padded_to(std::string prefix, std::size_t bytes) {
  prefix.resize(bytes, 'a');
  return prefix;
}

std::string cyrillic_path(int letters) {
  std::string s = "https://";
  for (int i = 0; i < letters; ++i) s += "ж";
  return s;
}

TEST(LinkRules, Table) {
  const std::string max = padded_to("https://example.com/", 2048);
  const LinkCase cases[] = {
      {"https://example.com/path?q=1#top", true},
      {"http://127.0.0.1:8080/", true},
      {"http://", true},
      {"https://", true},
      {"  https://example.com/  ", true, "https://example.com/"},
      {"\t\n https://example.com/\r\n", true, "https://example.com/"},
      {"\u3000https://example.com/\u00A0\u2029", true, "https://example.com/"},
      // Characters that pass: no shell ever sees the link.
      {"https://e.com/a%20b|c&d`e{f}g\\h#i", true},
      {"https://пример.рф/путь", true},
      {max, true},
      {"   " + max + "   ", true, max},
      // Scheme: lower case http or https only.
      {"HTTPS://example.com/", false},
      {"Http://example.com/", false},
      {"ftp://example.com/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"example.com", false},
      {"", false},
      {"   ", false},
      // Length counts bytes of the trimmed link.
      {padded_to("https://example.com/", 2049), false},
      {cyrillic_path(1100), false},
      {cyrillic_path(1020), true},
      // White space and control characters inside.
      {"https://example.com/a b", false},
      {"https://example.com/a\tb", false},
      {"https://example.com/a\nb", false},
      {"https://example.com/a\u00A0b", false},
      {"https://example.com/a\u3000b", false},
      {"https://example.com/a\u2028b", false},
      {"https://example.com/a\u0085b", false},
      {"https://example.com/a\u009Fb", false},
      {"https://example.com/a\x7F" "b", false},
      {std::string("https://example.com/a\0b", 23), false},
      // The four refused punctuation characters.
      {"https://example.com/\"", false},
      {"https://example.com/<", false},
      {"https://example.com/>", false},
      {"https://example.com/^", false},
      // Bytes that are not UTF-8 at all.
      {"https://example.com/\xff", false},
      {"https://example.com/\xd0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link.size() > 80 ? c.link.substr(0, 80) + "…" : c.link);
    auto r = validate_link(c.link);
    ASSERT_EQ(r.has_value(), c.accepted);
    if (r) {
      EXPECT_EQ(*r, c.opened.empty() ? c.link : c.opened);
    } else {
      EXPECT_EQ(r.error(), "Недопустимая ссылка");
    }
  }
}

TEST(LinkRules, TrimLeavesInnerTextAndBrokenBytesAlone) {
  EXPECT_EQ(core::trim_ws("\u2003 a b \u205F"), "a b");
  EXPECT_EQ(core::trim_ws("\xff x \xff"), "\xff x \xff");
  EXPECT_EQ(core::trim_ws(" \u200B"), "\u200B");  // zero-width space is not White_Space
}

}  // namespace
}  // namespace vella::platform
