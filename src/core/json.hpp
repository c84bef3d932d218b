#pragma once
// Strict JSON reading over nlohmann-json. Bodies from the network and files on disk
// come through here: duplicate keys and runaway nesting are refused, and failures
// read like the messages the page already knows ("duplicate field `x`", "invalid type: …").

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vella::json {

using Value = nlohmann::json;
// Members in insertion order, for request bodies whose member order matters.
using Ordered = nlohmann::ordered_json;

inline constexpr std::size_t kMaxDepth = 128;

// The most values (scalars, arrays and objects, each counted once) a document may hold,
// chosen by its reader from the document's kind; a parsed value takes a few dozen bytes
// whatever its text, so this bounds the memory a document of tiny values can take.
// Replies and records: a few dozen fields, a list of a few hundred of them at most.
inline constexpr std::size_t kRecordValues = 1u << 16;
// Lists of files (a build manifest, an asset index, the page's download list): tens of
// thousands of entries of a handful of values each.
inline constexpr std::size_t kListValues = 400'000;

// What the reader answers for a document past its own limits.
inline constexpr std::string_view kTooManyValues = "too many values";
inline constexpr std::string_view kTooDeep = "recursion limit exceeded";
bool is_limit_refusal(std::string_view parse_error);

enum class Duplicates {
  Refuse,    // typed records: a member given twice fails with "duplicate field `k`"
  KeepLast,  // generic values passed through: the last value of a repeated member stays
};

// One JSON document, optionally surrounded by the four JSON white-space characters.
// Nesting deeper than kMaxDepth fails with "recursion limit exceeded …", more values
// than `max_values` with "too many values".
// Syntax errors read "<what> at line L column C".
std::expected<Value, std::string> parse(std::string_view text, Duplicates dup = Duplicates::Refuse,
                                        std::size_t max_values = kRecordValues);

// A typed record's document: a member named in `fields` given twice at the top level
// fails with "duplicate field `k`"; any other repeated member (unknown ones, and those
// inside values) keeps its last value, as skipped members are not looked at.
std::expected<Value, std::string> parse_record(std::string_view text, std::span<const std::string_view> fields);

// Compact text, members of objects in ascending byte order of their names.
std::string dump(const Value& v);

// How serde-style messages name a JSON value: `string "x"`, `integer `5``, `floating point `1.5``,
// `boolean `true``, `null`, `sequence`, `map`.
std::string describe_unexpected(const Value& v);

// Reads one typed record from a parsed value, by the record rules shared across the
// launcher: an object with members matched by exact name (others skipped), or an
// array of the values in member order. Errors are the serde-style texts:
//   "missing field `id`", "invalid type: string \"x\", expected u32",
//   "invalid value: integer `-1`, expected u32",
//   "invalid length 6, expected struct SignInReply with 10 elements".
// Usage:
//   RecordReader r(value, "PackInfo", {"id", "name", ...}, /*min_array_len=*/9);
//   if (!r.ok()) return std::unexpected(r.error());
//   auto id = r.required_string("id");  ... then r.error() after the reads.
class RecordReader {
 public:
  RecordReader(const Value& v, std::string record_name, std::vector<std::string> fields,
               std::size_t min_array_len);

  bool ok() const { return !error_.has_value(); }
  const std::string& error() const { return *error_; }

  // Each getter records the first failure and then returns a default.
  std::string required_string(std::string_view field);
  std::optional<std::string> optional_string(std::string_view field);  // missing or null: none
  bool required_bool(std::string_view field);
  std::optional<bool> optional_bool(std::string_view field);
  std::uint32_t required_u32(std::string_view field);
  std::optional<std::uint32_t> optional_u32(std::string_view field);
  std::optional<std::int64_t> optional_i64(std::string_view field);
  std::optional<std::uint64_t> optional_u64(std::string_view field);
  // Missing: empty list; null or another type: an error.
  std::vector<std::string> string_list(std::string_view field);
  // The raw member (missing: none); for nested records and generic values.
  const Value* member(std::string_view field);

 private:
  const Value* lookup(std::string_view field);
  void fail(std::string text);

  const Value& value_;
  std::string name_;
  std::vector<std::string> fields_;
  std::optional<std::string> error_;
};

}  // namespace vella::json
