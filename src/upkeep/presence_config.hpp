#pragma once
// The presence texts, images and buttons the network hands out (or the built-in ones),
// and the strict reader of the server's reply.

#include "upkeep/presence_buttons.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vella::upkeep {

// The launcher's own Discord application.
inline constexpr std::string_view kBuiltInDiscordAppId = "1318204779021467648";

struct ScopeText {
  std::string details;
  std::string state;

  bool operator==(const ScopeText&) const = default;
};

struct ScopesCfg {
  ScopeText login;
  ScopeText menu;
  ScopeText game;

  bool operator==(const ScopesCfg&) const = default;
};

struct DiscordCfg {
  bool enabled = true;
  std::string app_id;
  std::string large_image;
  std::string large_text;
  std::string small_image;
  std::string small_text;
  ScopesCfg scopes;
  std::vector<ButtonCfg> buttons;

  bool operator==(const DiscordCfg&) const;
};

// The built-in configuration; also the values of keys a reply leaves out.
DiscordCfg default_discord_cfg();

// One reply body as a whole configuration, or the reason it was refused. Keys may come
// in any order or as an array of the values in declared order; unlisted keys are
// skipped at every level; a listed key given twice, null, or of another type refuses
// the whole reply. Absent top-level keys take the built-in values, absent keys of a
// given nested record are empty.
std::expected<DiscordCfg, std::string> read_discord_cfg(std::string_view body);

}  // namespace vella::upkeep
