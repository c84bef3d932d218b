#pragma once
// Taking a command's arguments out of the page's JSON object, kind by kind.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vella::ipc {

enum class ArgKind {
  text,          // a JSON string; required
  opt_text,      // a JSON string; missing or null is absent
  flag,          // true or false; required
  opt_flag,      // true or false; missing or null is absent
  opt_count,     // an integer 0..4294967295; missing or null is absent
  text_list,     // an array of strings; required
  text_map,      // an object whose values are strings; required
  any_json,      // any value, null included; required
  opt_json,      // any value; missing or null is absent
  fetch_items,   // an array of FetchItem objects; required
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// The outer text of every argument failure.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner);

// Takes one argument. The value is the checked JSON (null for an absent optional);
// the error is the inner text of the argument failure.
std::expected<nlohmann::json, std::string> take_arg(std::string_view command,
                                                    const nlohmann::json& args,
                                                    const ArgSpec& spec);

// The taken arguments of one call, with typed access for the command bodies. An
// accessor asked for a key the command does not take answers as if it were absent.
class Args {
 public:
  void put(std::string_view key, nlohmann::json value);

  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  std::optional<std::uint32_t> opt_count(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  std::map<std::string, std::string> text_map(std::string_view key) const;
  // any JSON and lists of FetchItem: the checked value as it came.
  const nlohmann::json& value(std::string_view key) const;
  std::optional<nlohmann::json> opt_json(std::string_view key) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  std::vector<std::pair<std::string, nlohmann::json>> values_;
};

// Takes every argument in order; the first one that cannot be taken decides the
// error, which is the full "invalid args" text.
std::expected<Args, std::string> take_args(std::string_view command, const nlohmann::json& args,
                                           std::span<const ArgSpec> specs);

}  // namespace vella::ipc
