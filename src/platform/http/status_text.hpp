#pragma once
// "HTTP 404 Not Found": a failed status as the page shows it.

#include <string>
#include <string_view>

namespace vella::http {

// The standard reason phrase of a status code; "<unknown status code>" when it has none.
std::string_view reason_phrase(long status);

// "HTTP {code} {reason}".
std::string status_text(long status);

}  // namespace vella::http
