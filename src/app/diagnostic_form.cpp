#include "app/diagnostic_form.hpp"

// ICU's UTF-8 macros narrow ints on purpose.
#pragma GCC diagnostic ignored "-Wconversion"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vella::app {
namespace {

// Characters shown as an escape rather than as themselves.
bool needs_escape(UChar32 c) {
  if (c == ' ') return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
  }
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  std::int32_t i = 0;
  const auto len = static_cast<std::int32_t>(text.size());
  while (i < len) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, len, c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (c < 0) {
      out += "\\u{fffd}";
    } else if (needs_escape(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(text.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  out += '"';
  return out;
}

std::string diagnostic(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null: return "Null";
    case json::Value::value_t::boolean: return v.get<bool>() ? "Bool(true)" : "Bool(false)";
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned:
    case json::Value::value_t::number_float: return "Number(" + v.dump() + ")";
    case json::Value::value_t::string: return "String(" + quoted_text(v.get_ref<const std::string&>()) + ")";
    case json::Value::value_t::array: return "Array " + diagnostic_list(v);
    case json::Value::value_t::object: {
      // nlohmann keeps members ordered by key, byte by byte.
      std::string out = "Object {";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += quoted_text(it.key());
        out += ": ";
        out += diagnostic(it.value());
      }
      return out + "}";
    }
    default: return "Null";
  }
}

std::string diagnostic_list(const json::Value& array) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : array) {
    if (!first) out += ", ";
    first = false;
    out += diagnostic(item);
  }
  return out + "]";
}

}  // namespace vella::app
