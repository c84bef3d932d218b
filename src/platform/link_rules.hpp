#pragma once
// Which web links the launcher hands to the system's link handler.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vella::platform {

inline constexpr std::size_t kMaxLinkBytes = 2048;
inline constexpr std::string_view kBadLinkText = "Недопустимая ссылка";

// True for the Unicode White_Space characters.
bool is_unicode_space(char32_t c);

// Trims Unicode white space from both ends of UTF-8 text (invalid UTF-8 is left as is).
std::string trim_unicode_space(std::string_view text);

// Checks a link before it is opened: trims it, then requires a lower-case "https://" or
// "http://" start, at most 2048 bytes, and none of the control, white-space or
// '"' '<' '>' '^' characters. Answers the trimmed link, or "Недопустимая ссылка".
std::expected<std::string, std::string> validate_link(std::string_view link);

}  // namespace vella::platform
