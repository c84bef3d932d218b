/*
 * Parses JSON text into nlohmann values through a SAX builder that counts every value, limits
 * nesting depth, and either refuses repeated keys or keeps the last one. A syntax failure is
 * turned into a short message with a line and column, and no long token is copied into it.
 * RecordReader then reads typed fields from an object by name, or from an array by field position.
 * It keeps only the first error, and once an error is recorded every getter returns an empty, zero
 * or absent value, so callers can read all fields first and check the error once.
 */
#include "core/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vella::json {
namespace {

// The most of one token a message repeats: a hostile body's megabyte key or string
// must not be copied into an error text.
constexpr std::size_t kQuotedMax = 64;

// At most kQuotedMax bytes of `s`, cut on a character boundary, "…" when cut.
std::string clipped(std::string_view s) {
  // Strings that fit are returned whole and get no ellipsis.
  if (s.size() <= kQuotedMax) return std::string(s);
  std::size_t cut = kQuotedMax;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "…";
}

// Where a byte offset falls, counted as lines and columns from 1.
std::string position_text(std::string_view text, std::size_t pos) {
  // The position is clamped so an offset past the end cannot read outside the text.
  pos = std::min(pos, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("line {} column {}", line, pos - line_start);
}

// Builds the document while refusing repeated members and deep nesting.
class StrictBuilder {
 public:
  // max_values is the budget for every scalar and container together; record_fields names the
  // top-level members that may never repeat, even under KeepLast.
  StrictBuilder(Duplicates dup, std::size_t max_depth, std::size_t max_values,
                std::span<const std::string_view> record_fields = {})
      : dup_(dup), max_depth_(max_depth), record_fields_(record_fields), values_left_(max_values) {}

  Value result;
  std::optional<std::string> error;
  std::size_t error_pos = 0;
  // The kind of syntax error only: the parser's own text repeats the whole bad token.
  enum class Syntax { Other, EndOfInput, Trailing, BadString, Overflow } syntax = Syntax::Other;

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(Value::number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(Value::number_unsigned_t v) { return put(Value(v)); }
  bool number_float(Value::number_float_t v, const Value::string_t&) { return put(Value(v)); }
  bool string(Value::string_t& v) { return put(Value(std::move(v))); }
  bool binary(Value::binary_t& v) { return put(Value::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool key(Value::string_t& k) {
    Value& obj = *stack_.back();
    // With KeepLast the earlier member is erased, and the later value is written into a fresh slot
    // when it is placed.
    if (obj.contains(k)) {
      if (dup_ == Duplicates::Refuse || is_record_field(k)) {
        error = fmt::format("duplicate field `{}`", clipped(k));
        return false;
      }
      obj.erase(k);
    }
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_array() { return close(); }

  // The library's own message is ignored; only the position and a coarse kind are kept, so the
  // final text never repeats the bad token.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_pos = position;
    const std::string_view what = ex.what();
    // "unexpected end of input" contains "expected end of input", so this test has to run first or
    // a truncated body would be reported as trailing characters.
    if (what.find("unexpected end of input") != std::string_view::npos)
      syntax = Syntax::EndOfInput;
    else if (what.find("expected end of input") != std::string_view::npos)
      syntax = Syntax::Trailing;
    else if (what.find("invalid string") != std::string_view::npos)
      syntax = Syntax::BadString;
    else if (what.find("number overflow") != std::string_view::npos)
      syntax = Syntax::Overflow;
    return false;
  }

 private:
  // Returns where the value now lives, so that open can push a container and fill it in later.
  Value* place(Value&& v) {
    if (stack_.empty()) {
      result = std::move(v);
      return &result;
    }
    // Only the innermost open container is ever written to, so the pointers held for outer
    // containers stay valid.
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // operator[] creates the member under the key that key() just stored.
    Value& slot = parent[pending_key_];
    slot = std::move(v);
    return &slot;
  }
  // Counted before the value is placed, so the limit holds before memory is taken.
  bool count() {
    if (values_left_ == 0) {
      error = std::string(kTooManyValues);
      return false;
    }
    --values_left_;
    return true;
  }
  bool put(Value&& v) {
    if (!count()) return false;
    place(std::move(v));
    return true;
  }
  bool open(Value&& v) {
    if (!count()) return false;
    // Depth counts open containers: with max_depth 3, a third nested container is allowed (2 + 1)
    // and a fourth is refused.
    if (stack_.size() + 1 > max_depth_) {
      error = std::string(kTooDeep);
      return false;
    }
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    // The parser pairs every end call with a start, so the stack is not empty here.
    stack_.pop_back();
    return true;
  }

  // A member of the record itself: a top-level one with one of its names.
  bool is_record_field(const std::string& k) const {
    // stack_.size() == 1 means the object being filled is the top-level record.
    return stack_.size() == 1 && std::find(record_fields_.begin(), record_fields_.end(), k) != record_fields_.end();
  }

  Duplicates dup_;
  std::size_t max_depth_;
  std::span<const std::string_view> record_fields_;
  std::size_t values_left_;
  std::vector<Value*> stack_;
  std::string pending_key_;
};

std::string syntax_message(std::string_view text, std::size_t pos, StrictBuilder::Syntax kind) {
  using Syntax = StrictBuilder::Syntax;
  std::string what;
  if (kind == Syntax::EndOfInput) {
    what = "EOF while parsing a value";
  } else if (kind == Syntax::Trailing) {
    what = "trailing characters";
  } else if (pos >= text.size()) {
    what = "EOF while parsing a value";
  } else if (kind == Syntax::BadString) {
    what = "invalid string";
  } else if (kind == Syntax::Overflow) {
    what = "number out of range";
  } else {
    what = "expected value";
  }
  return fmt::format("{} at {}", what, position_text(text, pos));
}

std::string float_text(double d) {
  // Whole finite values below 1e16 keep a ".0", so 3.0 reads "3.0" and not "3"; all others use
  // fmt's shortest form.
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e16) return fmt::format("{:.1f}", d);
  return fmt::format("{}", d);
}

}  // namespace

namespace {

// The builder's own refusal comes first, because its returning false is also what makes sax_parse
// report failure.
std::expected<Value, std::string> parse_with(std::string_view text, StrictBuilder& b) {
  // A byte-order mark is not JSON white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("expected value at line 1 column 1");
  try {
    // The final true asks for strict parsing, so text after the first complete value is an error.
    const bool ok = Value::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, true);
    if (ok && !b.error) return std::move(b.result);
  } catch (const std::exception& e) {
    // Library exceptions, for example from invalid UTF-8 in a string, are wrapped and clipped like
    // any other token.
    return std::unexpected(fmt::format("invalid JSON: {}", clipped(e.what())));
  }
  if (b.error) return std::unexpected(*b.error);
  return std::unexpected(syntax_message(text, b.error_pos, b.syntax));
}

}  // namespace

// Lets callers tell a body refused for its size or depth apart from one that is malformed.
bool is_limit_refusal(std::string_view parse_error) { return parse_error == kTooManyValues || parse_error == kTooDeep; }

std::expected<Value, std::string> parse(std::string_view text, Duplicates dup, std::size_t max_values) {
  StrictBuilder b(dup, kMaxDepth, max_values);
  return parse_with(text, b);
}

std::expected<Value, std::string> parse_record(std::string_view text, std::span<const std::string_view> fields) {
  // Records always keep the last of a repeated nested key, but repeats of the named top-level
  // fields are refused.
  StrictBuilder b(Duplicates::KeepLast, kMaxDepth, kRecordValues, fields);
  return parse_with(text, b);
}

// Compact form (indent -1); bytes that are not valid UTF-8 are replaced instead of throwing.
std::string dump(const Value& v) {
  // nlohmann::json keeps object members sorted by key (std::map, byte order).
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe_unexpected(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    // Both integer kinds print as "integer", so a message does not depend on how the value
    // happened to be stored.
    case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Value::value_t::string: {
      const auto& str = v.get_ref<const std::string&>();
      if (str.size() <= kQuotedMax) return fmt::format("string {}", v.dump());
      // Only the start of a long string is quoted.
      std::string head = clipped(str);
      // clipped appended "…", which is removed here so the ellipsis can be put inside the quotes
      // below.
      head.resize(head.size() - std::string_view("…").size());
      const std::string quoted = Value(head).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      // For a 100-character string the result is string "<first 64 characters>…" : the dumped head
      // loses its closing quote and gets …" in its place.
      return fmt::format("string {}…\"", quoted.substr(0, quoted.size() - 1));
    }
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "value";
  }
}

// An array shorter than min_array_len, or longer than the field list, fails at once; any type
// other than object or array fails with its description.
RecordReader::RecordReader(const Value& v, std::string record_name, std::vector<std::string> fields,
                           std::size_t min_array_len)
    : value_(v), name_(std::move(record_name)), fields_(std::move(fields)) {
  if (v.is_object()) return;
  if (v.is_array()) {
    if (v.size() < min_array_len) {
      fail(fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), name_, fields_.size()));
    } else if (v.size() > fields_.size()) {
      fail("trailing characters");
    }
    return;
  }
  fail(fmt::format("invalid type: {}, expected struct {}", describe_unexpected(v), name_));
}

void RecordReader::fail(std::string text) {
  // Only the first failure is kept, so later getters cannot overwrite the message that names the
  // real cause.
  if (!error_) error_ = std::move(text);
}

const Value* RecordReader::lookup(std::string_view field) {
  if (error_) return nullptr;
  if (value_.is_object()) {
    auto it = value_.find(field);
    return it == value_.end() ? nullptr : &*it;
  }
  if (value_.is_array()) {
    // In array form a field's index in `fields_` is its position; a name that is not listed, or an
    // index past the array's end, is treated as absent.
    auto pos = std::find(fields_.begin(), fields_.end(), field);
    const auto idx = static_cast<std::size_t>(pos - fields_.begin());
    if (pos == fields_.end() || idx >= value_.size()) return nullptr;
    return &value_[idx];
  }
  return nullptr;
}

const Value* RecordReader::member(std::string_view field) { return lookup(field); }

std::string RecordReader::required_string(std::string_view field) {
  const Value* v = lookup(field);
  // Checked after lookup, because lookup returns null both for an absent field and for an earlier
  // error.
  if (error_) return {};
  if (!v) {
    fail(fmt::format("missing field `{}`", field));
    return {};
  }
  if (!v->is_string()) {
    fail(fmt::format("invalid type: {}, expected a string", describe_unexpected(*v)));
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> RecordReader::optional_string(std::string_view field) {
  const Value* v = lookup(field);
  // An explicit null is treated as absent for optional fields.
  if (error_ || !v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    fail(fmt::format("invalid type: {}, expected a string", describe_unexpected(*v)));
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<bool> RecordReader::optional_bool(std::string_view field) {
  const Value* v = lookup(field);
  if (error_ || !v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) {
    fail(fmt::format("invalid type: {}, expected a boolean", describe_unexpected(*v)));
    return std::nullopt;
  }
  return v->get<bool>();
}

bool RecordReader::required_bool(std::string_view field) {
  const Value* v = lookup(field);
  if (error_) return false;
  if (!v) {
    fail(fmt::format("missing field `{}`", field));
    return false;
  }
  if (!v->is_boolean()) {
    fail(fmt::format("invalid type: {}, expected a boolean", describe_unexpected(*v)));
    return false;
  }
  return v->get<bool>();
}

namespace {
template <typename T>
std::optional<T> read_integer(const Value& v, const char* type_name, std::optional<std::string>& err) {
  auto set = [&](std::string s) {
    if (!err) err = std::move(s);
  };
  // Non-negative numbers are stored as unsigned, so this branch sees them first and the signed
  // branch below sees only negatives.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      set(fmt::format("invalid value: integer `{}`, expected {}", u, type_name));
      return std::nullopt;
    }
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        set(fmt::format("invalid value: integer `{}`, expected {}", i, type_name));
        return std::nullopt;
      }
    } else {
      // For an unsigned target, -1 asked as u32 fails with "invalid value: integer `-1`, expected
      // u32".
      if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        set(fmt::format("invalid value: integer `{}`, expected {}", i, type_name));
        return std::nullopt;
      }
    }
    return static_cast<T>(i);
  }
  set(fmt::format("invalid type: {}, expected {}", describe_unexpected(v), type_name));
  return std::nullopt;
}
}  // namespace

std::uint32_t RecordReader::required_u32(std::string_view field) {
  const Value* v = lookup(field);
  if (error_) return 0;
  if (!v) {
    fail(fmt::format("missing field `{}`", field));
    return 0;
  }
  // A rejected value reads as 0, and the error records why.
  return read_integer<std::uint32_t>(*v, "u32", error_).value_or(0);
}

std::optional<std::uint32_t> RecordReader::optional_u32(std::string_view field) {
  const Value* v = lookup(field);
  if (error_ || !v || v->is_null()) return std::nullopt;
  return read_integer<std::uint32_t>(*v, "u32", error_);
}

std::optional<std::int64_t> RecordReader::optional_i64(std::string_view field) {
  const Value* v = lookup(field);
  if (error_ || !v || v->is_null()) return std::nullopt;
  return read_integer<std::int64_t>(*v, "i64", error_);
}

std::optional<std::uint64_t> RecordReader::optional_u64(std::string_view field) {
  const Value* v = lookup(field);
  if (error_ || !v || v->is_null()) return std::nullopt;
  return read_integer<std::uint64_t>(*v, "u64", error_);
}

std::vector<std::string> RecordReader::string_list(std::string_view field) {
  const Value* v = lookup(field);
  std::vector<std::string> out;
  // An absent field gives an empty list without an error.
  if (error_ || !v) return out;
  if (!v->is_array()) {
    fail(fmt::format("invalid type: {}, expected a sequence", describe_unexpected(*v)));
    return out;
  }
  for (const auto& item : *v) {
    if (!item.is_string()) {
      fail(fmt::format("invalid type: {}, expected a string", describe_unexpected(item)));
      // One non-string item fails the whole field and drops the items read so far.
      return {};
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace vella::json
