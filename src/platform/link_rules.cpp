#include "platform/link_rules.hpp"

#include <optional>

namespace vella::platform {
namespace {

struct Decoded {
  char32_t cp;
  std::size_t len;
};

// One UTF-8 sequence at `i`; nothing for a malformed one (overlong, surrogate, cut off).
std::optional<Decoded> decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

// The code point that ends just before `end`, if it is well formed.
std::optional<Decoded> decode_before(std::string_view s, std::size_t end) {
  std::size_t start = end;
  for (int k = 0; k < 4 && start > 0; ++k) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  auto d = decode_at(s, start);
  if (!d || start + d->len != end) return std::nullopt;
  return d;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto d = decode_at(text, begin);
    if (!d || !is_unicode_space(d->cp)) break;
    begin += d->len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    auto d = decode_before(text, end);
    if (!d || !is_unicode_space(d->cp)) break;
    end -= d->len;
  }
  return std::string(text.substr(begin, end - begin));
}

std::expected<std::string, std::string> validate_link(std::string_view link) {
  const auto refuse = std::unexpected(std::string(kBadLinkText));
  std::string trimmed = trim_unicode_space(link);
  const std::string_view t = trimmed;
  if (!(t.starts_with("https://") || t.starts_with("http://"))) return refuse;
  if (t.size() > kMaxLinkBytes) return refuse;
  for (std::size_t i = 0; i < t.size();) {
    auto d = decode_at(t, i);
    // Malformed text cannot be a link anyone meant; refuse rather than pass bytes on.
    if (!d) return refuse;
    const char32_t c = d->cp;
    if (is_control(c) || is_unicode_space(c) || c == U'"' || c == U'<' || c == U'>' || c == U'^')
      return refuse;
    i += d->len;
  }
  return trimmed;
}

}  // namespace vella::platform
