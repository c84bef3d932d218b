#include "game/java/java_major.hpp"

#include <limits>
#include <vector>

namespace vella::game {

namespace {

// Every maximal run of ASCII digits; runs too large for 32 bits are dropped.
std::vector<std::uint32_t> numbers_in(std::string_view s) {
  std::vector<std::uint32_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] < '0' || s[i] > '9') {
      ++i;
      continue;
    }
    std::uint64_t v = 0;
    bool overflow = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (!overflow) {
        v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
        if (v > std::numeric_limits<std::uint32_t>::max()) overflow = true;
      }
    }
    if (!overflow) out.push_back(static_cast<std::uint32_t>(v));
  }
  return out;
}

}  // namespace

std::uint32_t java_major_for_game(std::string_view game_version) {
  const auto n = numbers_in(game_version);
  if (n.empty()) return 8;
  if (n[0] > 25) return 25;
  if (n.size() == 1) return 8;
  const std::uint32_t minor = n[1];
  if (minor > 20) return 21;
  if (minor == 20 && n.size() >= 3 && n[2] >= 5) return 21;
  if (minor >= 17) return 17;
  return 8;
}

}  // namespace vella::game
