// Filling in the status texts: the result is the one a whole-text find-and-replace
// (the player's name first, then the mode) cut to 128 characters gives, and the work
// stays bounded by that result however large the configuration and the values are.

#include "core/text.hpp"
#include "support/peak_memory.hpp"
#include "upkeep/presence_update.hpp"

#include <gtest/gtest.h>

namespace vella::upkeep {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

// The plain way, fine for small texts.
std::string reference(const std::string& text, const std::string& user, const std::string& mode) {
  return core::first_code_points(replace_all(replace_all(text, "%username%", user), "%mode%", mode), 128);
}

PresenceRequest game_status(const std::string& details, const std::string& user, const std::string& mode) {
  DiscordCfg cfg = default_discord_cfg();
  cfg.scopes.game = {details, "%mode%"};
  return build_presence_request(cfg, {"game", user, "pack", mode}, std::nullopt);
}

std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(PresenceFill, SameResultAsFillingTheWholeText) {
  struct Row {
    std::string text, user, mode;
  };
  const std::vector<Row> rows = {
      {"%username% играет: %mode%", "vq", "PvP"},
      {"%mode%|%username%", "a%mode%b", "T"},          // the name's own placeholder is filled
      {"%mo%username%", "de%!", "M"},                   // a placeholder made across the name's edge
      {"%username%username%", "%", "x"},                // no second match out of the replacement
      {"%%mode%%mode", "", "y"},
      {"%mode", "u", "m"},                              // cut short at the end
      {"%username%%username%", "%mode", "%m"},          // "%mode%mode" once filled
      {"a%mode%b", "u", ""},
      {"%mode%%mode%", "u", "%mode%"},                  // a mode holding its placeholder stays as it is
      {repeat("ж", 200), "u", "m"},                     // cut on a character, never inside one
      {repeat("%username%", 30), repeat("ю", 7), "m"},
      {repeat("%mode%", 30), "u", repeat("\xF0\x9F\x98\x80", 9)},
      {"", "u", "m"},
  };
  for (const auto& r : rows) EXPECT_EQ(game_status(r.text, r.user, r.mode).details, reference(r.text, r.user, r.mode)) << r.text;
}

TEST(PresenceFill, RepeatedPlaceholdersWithALongTitleStayBounded) {
  // The configuration's ceiling of placeholders, a long title and a name full of the
  // mode's placeholder: filled whole, that is gigabytes.
  const std::string text = repeat("%mode%", 256 * 1024 / 6);
  const std::string title = repeat("ж", 32 * 1024);
  const std::string user = repeat("%mode%", 16 * 1024);
  if (test::kMemoryMeasurable) test::reset_peak_memory();
  const PresenceRequest r = game_status(repeat("%username%", 256 * 1024 / 10), user, title);
  const PresenceRequest s = game_status(text, "u", title);
  if (test::kMemoryMeasurable) {
    EXPECT_LT(test::peak_memory_bytes(), 200 * test::kMiB);
  }
  EXPECT_EQ(r.details, repeat("ж", 128));
  EXPECT_EQ(s.details, repeat("ж", 128));
  EXPECT_EQ(s.state, repeat("ж", 128));
}

}  // namespace
}  // namespace vella::upkeep
