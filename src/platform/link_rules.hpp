#pragma once
// Which web links the launcher hands to the system's link handler.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vella::platform {

inline constexpr std::size_t kMaxLinkBytes = 2048;
inline constexpr std::string_view kBadLinkText = "Недопустимая ссылка";

// Checks a link before it is opened: trims it, then requires a lower-case "https://" or
// "http://" start, at most 2048 bytes, and none of the control, white-space or
// '"' '<' '>' '^' characters. Answers the trimmed link, or "Недопустимая ссылка".
std::expected<std::string, std::string> validate_link(std::string_view link);

}  // namespace vella::platform
