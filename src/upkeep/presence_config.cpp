#include "upkeep/presence_config.hpp"

#include "core/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <span>

namespace vella::upkeep {
namespace {

using json::Value;

enum class Kind { discord, scopes, scope_text, button_list, button, other };

constexpr std::array<std::string_view, 8> kDiscordFields{"enabled",    "app_id",     "large_image", "large_text",
                                                         "small_image", "small_text", "scopes",      "buttons"};
constexpr std::array<std::string_view, 3> kScopesFields{"login", "menu", "game"};
constexpr std::array<std::string_view, 2> kScopeTextFields{"details", "state"};
constexpr std::array<std::string_view, 4> kButtonFields{"label", "url", "scopes", "modes"};

std::span<const std::string_view> fields_of(Kind k) {
  switch (k) {
    case Kind::discord: return kDiscordFields;
    case Kind::scopes: return kScopesFields;
    case Kind::scope_text: return kScopeTextFields;
    case Kind::button: return kButtonFields;
    default: return {};
  }
}

// The record a value stands for, from its parent's record and its place in the parent
// (member name, or position in the array form).
Kind child_kind(Kind parent, std::string_view key, std::optional<std::size_t> index) {
  auto field = [&]() -> std::string_view {
    if (!index) return key;
    const auto f = fields_of(parent);
    return *index < f.size() ? f[*index] : std::string_view{};
  };
  switch (parent) {
    case Kind::discord:
      if (field() == "scopes") return Kind::scopes;
      if (field() == "buttons") return Kind::button_list;
      return Kind::other;
    case Kind::scopes: {
      const auto f = field();
      return (f == "login" || f == "menu" || f == "game") ? Kind::scope_text : Kind::other;
    }
    case Kind::button_list: return index ? Kind::button : Kind::other;
    default: return Kind::other;
  }
}

// Finds a listed key given twice within one record object. The generic parse keeps
// only one of two equal members, and unlisted keys may repeat freely, so this walks
// the text once more, knowing which record each object stands for.
class RepeatedFieldCheck {
 public:
  std::optional<std::string> error;

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(Value::number_integer_t) { return value(); }
  bool number_unsigned(Value::number_unsigned_t) { return value(); }
  bool number_float(Value::number_float_t, const Value::string_t&) { return value(); }
  bool string(Value::string_t&) { return value(); }
  bool binary(Value::binary_t&) { return value(); }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Value::string_t& k) {
    Frame& f = frames_.back();
    const auto listed = fields_of(f.kind);
    if (std::ranges::find(listed, k) != listed.end() && !f.seen.insert(k).second) {
      error = fmt::format("duplicate field `{}`", k);
      return false;
    }
    f.key = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    Kind kind = Kind::other;
    bool array = false;
    std::size_t next = 0;
    std::string key;
    std::set<std::string, std::less<>> seen;
  };

  Kind place() {
    if (frames_.empty()) return Kind::discord;
    Frame& p = frames_.back();
    if (p.array) return child_kind(p.kind, {}, p.next++);
    return child_kind(p.kind, p.key, std::nullopt);
  }
  bool value() {
    place();
    return true;
  }
  bool open(bool array) {
    Frame f;
    f.kind = place();
    f.array = array;
    frames_.push_back(std::move(f));
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  std::vector<Frame> frames_;
};

// Typed reads over a record given as an object or in array form.
class Fields {
 public:
  Fields(const Value& v, const char* name, std::span<const std::string_view> fields)
      : reader_(v, name, std::vector<std::string>(fields.begin(), fields.end()), 0) {
    if (!reader_.ok()) error_ = reader_.error();
  }

  // Absent: the target keeps its value. null or another type: refused.
  void text(std::string_view field, std::string& target) {
    const Value* v = get(field);
    if (!v) return;
    if (!v->is_string()) return fail(field, *v, "a string");
    target = v->get<std::string>();
  }
  void flag(std::string_view field, bool& target) {
    const Value* v = get(field);
    if (!v) return;
    if (!v->is_boolean()) return fail(field, *v, "a boolean");
    target = v->get<bool>();
  }
  void texts(std::string_view field, std::vector<std::string>& target) {
    const Value* v = get(field);
    if (!v) return;
    if (!v->is_array()) return fail(field, *v, "a sequence");
    std::vector<std::string> out;
    for (const auto& item : *v) {
      if (!item.is_string()) return fail(field, item, "a string");
      out.push_back(item.get<std::string>());
    }
    target = std::move(out);
  }
  const Value* get(std::string_view field) {
    if (error_) return nullptr;
    return reader_.member(field);
  }
  void fail(std::string text) {
    if (!error_) error_ = std::move(text);
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  void fail(std::string_view field, const Value& v, const char* expected) {
    fail(fmt::format("`{}`: invalid type: {}, expected {}", field, json::describe_unexpected(v), expected));
  }
  json::RecordReader reader_;
  std::optional<std::string> error_;
};

std::expected<ScopeText, std::string> read_scope_text(const Value& v) {
  ScopeText out;
  Fields f(v, "ScopeText", kScopeTextFields);
  f.text("details", out.details);
  f.text("state", out.state);
  if (f.error()) return std::unexpected(*f.error());
  return out;
}

std::expected<ScopesCfg, std::string> read_scopes(const Value& v) {
  ScopesCfg out;
  Fields f(v, "ScopesCfg", kScopesFields);
  for (auto [name, target] : {std::pair{"login", &out.login}, {"menu", &out.menu}, {"game", &out.game}}) {
    if (const Value* m = f.get(name)) {
      auto text = read_scope_text(*m);
      if (!text) return std::unexpected(text.error());
      *target = std::move(*text);
    }
  }
  if (f.error()) return std::unexpected(*f.error());
  return out;
}

std::expected<ButtonCfg, std::string> read_button(const Value& v) {
  ButtonCfg out;
  Fields f(v, "ButtonCfg", kButtonFields);
  f.text("label", out.label);
  f.text("url", out.url);
  f.texts("scopes", out.scopes);
  f.texts("modes", out.modes);
  if (f.error()) return std::unexpected(*f.error());
  return out;
}

}  // namespace

bool DiscordCfg::operator==(const DiscordCfg& o) const {
  auto same_button = [](const ButtonCfg& a, const ButtonCfg& b) {
    return a.label == b.label && a.url == b.url && a.scopes == b.scopes && a.modes == b.modes;
  };
  return enabled == o.enabled && app_id == o.app_id && large_image == o.large_image &&
         large_text == o.large_text && small_image == o.small_image && small_text == o.small_text &&
         scopes == o.scopes && std::ranges::equal(buttons, o.buttons, same_button);
}

DiscordCfg default_discord_cfg() {
  DiscordCfg c;
  c.enabled = true;
  c.app_id = std::string(kBuiltInDiscordAppId);
  c.large_image = "large";
  c.large_text = "Vellaquint";
  c.small_image = "small";
  c.small_text = "Vellaquint";
  c.scopes.login = {"Vellaquint", "Авторизуется"};
  c.scopes.menu = {"Vellaquint", "%username% выбирает режим"};
  c.scopes.game = {"Vellaquint", "%username% играет: %mode%"};
  return c;
}

std::expected<DiscordCfg, std::string> read_discord_cfg(std::string_view body) {
  // Syntax, nesting depth and anything after the value first.
  auto parsed = json::parse(body, json::Duplicates::KeepLast);
  if (!parsed) return std::unexpected(parsed.error());
  RepeatedFieldCheck repeated;
  const bool walked = Value::sax_parse(body.begin(), body.end(), &repeated, nlohmann::json::input_format_t::json, true);
  if (!walked && repeated.error) return std::unexpected(*repeated.error);

  DiscordCfg out = default_discord_cfg();
  Fields f(*parsed, "DiscordCfg", kDiscordFields);
  f.flag("enabled", out.enabled);
  f.text("app_id", out.app_id);
  f.text("large_image", out.large_image);
  f.text("large_text", out.large_text);
  f.text("small_image", out.small_image);
  f.text("small_text", out.small_text);
  if (const Value* s = f.get("scopes")) {
    auto scopes = read_scopes(*s);
    if (!scopes) return std::unexpected(scopes.error());
    out.scopes = std::move(*scopes);
  }
  if (const Value* b = f.get("buttons")) {
    if (!b->is_array())
      return std::unexpected(fmt::format("`buttons`: invalid type: {}, expected a sequence", json::describe_unexpected(*b)));
    out.buttons.clear();
    for (const auto& item : *b) {
      auto button = read_button(item);
      if (!button) return std::unexpected(button.error());
      out.buttons.push_back(std::move(*button));
    }
  }
  if (f.error()) return std::unexpected(*f.error());
  return out;
}

}  // namespace vella::upkeep
