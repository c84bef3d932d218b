#pragma once
// What the presence command hands to the presence worker.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vella::upkeep {

struct PresenceButtonText {
  std::string label;
  std::string url;

  bool operator==(const PresenceButtonText&) const = default;
};

// One status to show; texts already filled in and cut.
struct PresenceRequest {
  // Unix seconds at which the current game began; only in the game scope.
  std::optional<std::int64_t> start;
  std::string app_id;
  std::string details;
  std::string state;
  std::string large_image;
  std::string large_text;
  std::string small_image;
  std::string small_text;
  std::vector<PresenceButtonText> buttons;

  bool operator==(const PresenceRequest&) const = default;
};

struct PresenceClear {
  bool operator==(const PresenceClear&) const = default;
};

// Update (a request) or Clear.
using PresenceMessage = std::variant<PresenceRequest, PresenceClear>;

}  // namespace vella::upkeep
