#include "core/text.hpp"

// ICU's UTF-8 macros narrow ints on purpose.
#pragma GCC diagnostic ignored "-Wconversion"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace vella::core {
namespace {

bool is_ws(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Byte offset of the first code point that is not white space.
std::size_t ws_prefix(std::string_view s) {
  std::int32_t i = 0;
  const auto len = static_cast<std::int32_t>(s.size());
  while (i < len) {
    std::int32_t next = i;
    UChar32 c;
    U8_NEXT(s.data(), next, len, c);
    if (!is_ws(c)) break;
    i = next;
  }
  return static_cast<std::size_t>(i);
}

// Byte offset just past the last code point that is not white space.
std::size_t ws_suffix_start(std::string_view s, std::size_t floor) {
  auto i = static_cast<std::int32_t>(s.size());
  const auto start = static_cast<std::int32_t>(floor);
  while (i > start) {
    std::int32_t prev = i;
    UChar32 c;
    U8_PREV(s.data(), start, prev, c);
    if (!is_ws(c)) break;
    i = prev;
  }
  return static_cast<std::size_t>(i);
}

}  // namespace

bool is_white_space(char32_t c) { return c <= 0x10FFFF && is_ws(static_cast<UChar32>(c)); }

std::string trim_ws(std::string_view s) {
  const std::size_t b = ws_prefix(s);
  const std::size_t e = ws_suffix_start(s, b);
  return std::string(s.substr(b, e - b));
}

std::string trim_ws_start(std::string_view s) { return std::string(s.substr(ws_prefix(s))); }

std::string trim_ws_end(std::string_view s) { return std::string(s.substr(0, ws_suffix_start(s, 0))); }

bool is_ws_only(std::string_view s) { return ws_prefix(s) == s.size(); }

std::string to_lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string to_upper(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c); });
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c); });
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool is_valid_utf8(std::string_view s) {
  return all_code_points(s, [](char32_t) { return true; });
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::int32_t i = 0;
  const auto len = static_cast<std::int32_t>(s.size());
  while (i < len) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, len, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.data() + start, static_cast<std::size_t>(i - start));
  }
  return out;
}

bool all_code_points(std::string_view s, const std::function<bool(char32_t)>& ok) {
  std::int32_t i = 0;
  const auto len = static_cast<std::int32_t>(s.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(s.data(), i, len, c);
    if (c < 0 || !ok(static_cast<char32_t>(c))) return false;
  }
  return true;
}

bool has_web_scheme(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split_commas(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto comma = s.find(',');
    out.push_back(s.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    s.remove_prefix(comma + 1);
  }
}

std::string first_code_points(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes never start a character.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(s.substr(0, i));
      ++count;
    }
  }
  return std::string(s);
}

}  // namespace vella::core
