#pragma once
// Choice of the link buttons shown in the player's Discord status.

#include <string>
#include <string_view>
#include <vector>

namespace vella::upkeep {

// One configured button; a field the configuration leaves out reads as empty.
struct ButtonCfg {
  std::string label;
  std::string url;
  std::vector<std::string> scopes;
  std::vector<std::string> modes;
};

// One button as the status shows it: label of 1 to 32 characters, http(s) address.
struct PresenceButton {
  std::string label;
  std::string url;

  bool operator==(const PresenceButton&) const = default;
};

// At most two buttons, in configured order, that fit the scope (exact), the pack id or
// mode title (ASCII case ignored), with a non-blank label and an http(s) address of at
// most 512 bytes.
std::vector<PresenceButton> filter_presence_list(const std::vector<ButtonCfg>& buttons,
                                                 std::string_view scope, std::string_view pack_id,
                                                 std::string_view mode_title);

}  // namespace vella::upkeep
