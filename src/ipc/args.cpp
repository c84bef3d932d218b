#include "ipc/args.hpp"

#include "core/json.hpp"

#include <fmt/format.h>

#include <limits>

namespace vella::ipc {
namespace {

using nlohmann::json;

// What was found, in the words the JSON reader uses for a type mismatch.
std::string describe(const json& v) { return vella::json::describe_unexpected(v); }

std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::expected<json, std::string> check_text(const json& v) {
  if (v.is_string()) return v;
  return std::unexpected(invalid_type(v, "a string"));
}

std::expected<json, std::string> check_flag(const json& v) {
  if (v.is_boolean()) return v;
  return std::unexpected(invalid_type(v, "a boolean"));
}

std::expected<json, std::string> check_count(const json& v) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() <= max) return json(v.get<std::uint64_t>());
    return std::unexpected(fmt::format("invalid value: {}, expected u32", describe(v)));
  }
  if (v.is_number_integer()) {  // signed: only negatives land here
    if (v.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max)
      return json(static_cast<std::uint64_t>(v.get<std::int64_t>()));
    return std::unexpected(fmt::format("invalid value: {}, expected u32", describe(v)));
  }
  return std::unexpected(invalid_type(v, "u32"));
}

std::expected<json, std::string> check_text_list(const json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  for (const auto& item : v)
    if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
  return v;
}

std::expected<json, std::string> check_text_map(const json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  for (const auto& [k, item] : v.items())
    if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
  return v;
}

// One file to download as the diff hands it out: an object whose known members,
// when present, have their types; the body reads them and ignores the rest.
std::expected<json, std::string> check_fetch_items(const json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  for (const auto& item : v) {
    if (!item.is_object()) return std::unexpected(invalid_type(item, "struct FetchItem"));
    for (const char* key : {"path", "p", "sha256", "h", "url"}) {
      auto it = item.find(key);
      if (it != item.end() && !it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
    }
    auto size = item.find("size");
    if (size != item.end() && !size->is_number_unsigned() &&
        !(size->is_number_integer() && size->get<std::int64_t>() >= 0)) {
      if (size->is_number_integer())
        return std::unexpected(fmt::format("invalid value: {}, expected u64", describe(*size)));
      return std::unexpected(invalid_type(*size, "u64"));
    }
  }
  return v;
}

bool is_optional(ArgKind kind) {
  return kind == ArgKind::opt_text || kind == ArgKind::opt_flag || kind == ArgKind::opt_count ||
         kind == ArgKind::opt_json;
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner);
}

std::expected<json, std::string> take_arg(std::string_view command, const json& args, const ArgSpec& spec) {
  if (args.is_binary())
    return std::unexpected(fmt::format(
        "command {} expected a value for key {} but the IPC call used a bytes payload", command, spec.key));

  const json* value = nullptr;
  if (args.is_object()) {
    auto it = args.find(spec.key);
    if (it != args.end()) value = &*it;
  }
  if (value == nullptr) {
    if (is_optional(spec.kind)) return json(nullptr);
    return std::unexpected(fmt::format("command {} missing required key {}", command, spec.key));
  }
  if (value->is_null() && (is_optional(spec.kind) || spec.kind == ArgKind::any_json)) return json(nullptr);

  switch (spec.kind) {
    case ArgKind::text:
    case ArgKind::opt_text: return check_text(*value);
    case ArgKind::flag:
    case ArgKind::opt_flag: return check_flag(*value);
    case ArgKind::opt_count: return check_count(*value);
    case ArgKind::text_list: return check_text_list(*value);
    case ArgKind::text_map: return check_text_map(*value);
    case ArgKind::any_json:
    case ArgKind::opt_json: return *value;
    case ArgKind::fetch_items: return check_fetch_items(*value);
  }
  return std::unexpected(std::string("unknown argument kind"));
}

std::expected<Args, std::string> take_args(std::string_view command, const json& args,
                                           std::span<const ArgSpec> specs) {
  Args taken;
  for (const auto& spec : specs) {
    auto value = take_arg(command, args, spec);
    if (!value) return std::unexpected(invalid_args_text(spec.key, command, value.error()));
    taken.put(spec.key, std::move(*value));
  }
  return taken;
}

void Args::put(std::string_view key, nlohmann::json value) { values_.emplace_back(std::string(key), std::move(value)); }

const nlohmann::json* Args::find(std::string_view key) const {
  for (const auto& [k, v] : values_)
    if (k == key) return v.is_null() ? nullptr : &v;
  return nullptr;
}

const std::string& Args::text(std::string_view key) const {
  static const std::string empty;
  const nlohmann::json* v = find(key);
  return v != nullptr && v->is_string() ? v->get_ref<const std::string&>() : empty;
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool Args::flag(std::string_view key) const {
  const nlohmann::json* v = find(key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::optional<bool> Args::opt_flag(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::uint32_t> Args::opt_count(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
  return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

std::vector<std::string> Args::text_list(std::string_view key) const {
  std::vector<std::string> out;
  if (const nlohmann::json* v = find(key); v != nullptr && v->is_array())
    for (const auto& item : *v)
      if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

std::map<std::string, std::string> Args::text_map(std::string_view key) const {
  std::map<std::string, std::string> out;
  if (const nlohmann::json* v = find(key); v != nullptr && v->is_object())
    for (const auto& [k, item] : v->items())
      if (item.is_string()) out.emplace(k, item.get<std::string>());
  return out;
}

const nlohmann::json& Args::value(std::string_view key) const {
  static const nlohmann::json null_value;
  for (const auto& [k, v] : values_)
    if (k == key) return v;
  return null_value;
}

std::optional<nlohmann::json> Args::opt_json(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr) return std::nullopt;
  return *v;
}

}  // namespace vella::ipc
