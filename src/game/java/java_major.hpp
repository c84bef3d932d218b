#pragma once
// Which Java major a game version needs.

#include <cstdint>
#include <string_view>

namespace vella::game {

// 8, 17, 21 or 25 from the numbers in the version text: "1.20.4" -> 17, "1.20.5" -> 21,
// "1.16.5" -> 8, "26.1" -> 25, "" -> 8. Pure.
std::uint32_t java_major_for_game(std::string_view game_version);

}  // namespace vella::game
