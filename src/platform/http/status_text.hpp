#pragma once
// An HTTP status as the page's messages show it: "404 Not Found".

#include <string>
#include <string_view>

namespace vella::http {

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(long status);

// The code, a space and its reason phrase.
std::string status_text(long status);

}  // namespace vella::http
