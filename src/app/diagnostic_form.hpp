#pragma once
// The console's diagnostic form of values: `Object {"a": Number(1)}`, `String("x")`,
// `Ok([...])`, `Err("...")`.

#include "core/json.hpp"

#include <string>
#include <string_view>

namespace vella::app {

// The text between double quotes; backslash before `"` and `\`; \n \r \t \0; other
// control, format, separator and combining characters as \u{hex}.
std::string quoted_text(std::string_view text);

// Null, Bool(..), Number(..), String(..), Array [..], Object {..} (keys in byte order).
std::string diagnostic(const json::Value& v);

// "[" + items + "]" with ", " between them: a plain list, not a JSON array.
std::string diagnostic_list(const json::Value& array);

}  // namespace vella::app
