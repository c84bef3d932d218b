#pragma once
// Unicode text helpers through ICU. Inputs are UTF-8; ill-formed sequences are kept
// as they are by trim and replaced with U+FFFD by case mapping.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vella::core {

// True for characters with the Unicode White_Space property.
bool is_white_space(char32_t c);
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
// The first `n` code points of UTF-8 text; a cut never splits a character.
std::string first_code_points(std::string_view s, std::size_t n);
// True when `s` is well-formed UTF-8 and `ok` holds for each of its code points.
bool all_code_points(std::string_view s, const std::function<bool(char32_t)>& ok);

// Address helpers: "http://" or "https://" at the start, exactly in lower case.
bool has_web_scheme(std::string_view url);
// `s` without its trailing "/" characters.
std::string_view without_trailing_slashes(std::string_view s);
// The pieces of a comma-separated list in order, empty ones included.
std::vector<std::string_view> split_commas(std::string_view s);

}  // namespace vella::core
