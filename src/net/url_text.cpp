/*
 * Escapes outside text for query values, decodes percent escapes leniently, and uses that decoding
 * to find "." and ".." segments in a path.
 */
#include "net/url_text.hpp"

namespace vella::net {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string form_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // `unsigned char` keeps `c >> 4` within 0..15 for bytes above 0x7F. Example: "a b/" becomes
  // "a+b%2F".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow "%": "%41" decodes, while "%4" at the end stays as written.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Decoding runs once, so "%2e" becomes "." but "%252e" only becomes "%2e".
        out += static_cast<char>((hi << 4) | lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool has_dot_segment(std::string_view path) {
  const std::string decoded = percent_decode(path.substr(0, path.find('?')));
  std::size_t start = 0;
  // The `<=` also checks the last segment after the final separator; `start` passing the size ends
  // the loop.
  while (start <= decoded.size()) {
    // Servers split at a backslash as at "/", and read ";" as the start of a segment's parameters.
    std::size_t end = decoded.find_first_of("/\\", start);
    if (end == std::string::npos) end = decoded.size();
    std::string_view seg = std::string_view(decoded).substr(start, end - start);
    // "..;x" is compared as "..".
    seg = seg.substr(0, seg.find(';'));
    if (seg == "." || seg == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace vella::net
