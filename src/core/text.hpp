#pragma once
// Unicode text helpers through ICU. Inputs are UTF-8; ill-formed sequences are kept
// as they are by trim and replaced with U+FFFD by case mapping.

#include <string>
#include <string_view>

namespace vella::core {

// Removes characters with the Unicode White_Space property from both ends.
std::string trim_ws(std::string_view s);
std::string trim_ws_start(std::string_view s);
std::string trim_ws_end(std::string_view s);
bool is_ws_only(std::string_view s);

// Full Unicode case mapping (root locale).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// ASCII-only helpers for protocol texts (methods, schemes, header names).
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
// Ill-formed sequences replaced with U+FFFD.
std::string to_valid_utf8(std::string_view s);

}  // namespace vella::core
