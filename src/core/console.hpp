#pragma once
// Console lines: "[scope] text", written whole, only while console_logging is on.

#include <fmt/format.h>

#include <string_view>

namespace vella::core {

// Writes `line` and a line break to standard output (or standard error) as one write,
// only while console_logging is set. A missing or closed output drops the line.
void console_out(std::string_view line);
void console_err(std::string_view line);

// console_line("api", "switching API address: {} -> {}", a, b) writes
// "[api] switching API address: a -> b".
template <typename... Args>
void console_line(std::string_view scope, fmt::format_string<Args...> f, Args&&... args) {
  console_out(fmt::format("[{}] {}", scope, fmt::format(f, std::forward<Args>(args)...)));
}
template <typename... Args>
void console_error_line(std::string_view scope, fmt::format_string<Args...> f, Args&&... args) {
  console_err(fmt::format("[{}] {}", scope, fmt::format(f, std::forward<Args>(args)...)));
}

}  // namespace vella::core
