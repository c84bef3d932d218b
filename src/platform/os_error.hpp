#pragma once
// A system error as the page shows it: "No such file or directory (os error 2)".

#include <fmt/format.h>

#include <cstring>
#include <string>
#include <system_error>

namespace vella::platform {

inline std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }
inline std::string os_error_text(const std::error_code& ec) {
  return ec.category() == std::system_category() || ec.category() == std::generic_category()
             ? os_error_text(ec.value())
             : ec.message();
}

}  // namespace vella::platform
