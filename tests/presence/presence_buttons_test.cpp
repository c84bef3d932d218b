// Which configured buttons the Discord status shows.

#include "upkeep/presence_buttons.hpp"

#include <gtest/gtest.h>

namespace vella::upkeep {
namespace {

ButtonCfg button(std::string label, std::string url, std::vector<std::string> scopes = {},
                 std::vector<std::string> modes = {}) {
  return {std::move(label), std::move(url), std::move(scopes), std::move(modes)};
}

struct Case {
  const char* name;
  std::vector<ButtonCfg> buttons;
  std::vector<PresenceButton> expected;
};

TEST(PresenceButtons, Table) {
  const std::string long_url = "https://example.com/" + std::string(490, 'a') + "   ";  // 513 bytes
  const Case cases[] = {
      {"only the first two of three",
       {button("A", "https://a/"), button("B", "https://b/"), button("C", "https://c/")},
       {{"A", "https://a/"}, {"B", "https://b/"}}},
      {"blank label skipped",
       {button("   ", "https://a/"), button("B", "https://b/")},
       {{"B", "https://b/"}}},
      {"label cut to 32 characters after trimming",
       {button("  Присоединиться к серверу Vellaquint сейчас  ", "https://a/")},
       {{"Присоединиться к серверу Vellaqu", "https://a/"}}},
      {"url with a blank before the scheme skipped",
       {button("A", " https://a/"), button("B", "https://b/ ")},
       {{"B", "https://b/"}}},
      {"url over 512 bytes skipped though trimming would shorten it",
       {button("A", long_url)},
       {}},
      {"other schemes skipped",
       {button("A", "HTTPS://a/"), button("B", "discord://b"), button("C", "http://c/")},
       {{"C", "http://c/"}}},
      {"scope matches exactly, letter case counts",
       {button("A", "https://a/", {"Menu"}), button("B", "https://b/", {"login", "menu"})},
       {{"B", "https://b/"}}},
      {"modes match pack id or title ignoring ASCII case",
       {button("A", "https://a/", {}, {"SKYBLOCK"}), button("B", "https://b/", {}, {"other"}),
        button("C", "https://c/", {}, {"survival PLUS"})},
       {{"A", "https://a/"}, {"C", "https://c/"}}},
      {"no scopes and no modes: kept everywhere", {button("A", "https://a/")}, {{"A", "https://a/"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filter_presence_list(c.buttons, "menu", "skyblock", "Survival Plus"), c.expected);
  }
}

TEST(PresenceButtons, CaseOfNonAsciiLettersCounts) {
  const std::vector<ButtonCfg> buttons{button("A", "https://a/", {}, {"ВЫЖИВАНИЕ"})};
  EXPECT_TRUE(filter_presence_list(buttons, "game", "x", "выживание").empty());
  EXPECT_EQ(filter_presence_list(buttons, "game", "x", "ВЫЖИВАНИЕ").size(), 1u);
}

}  // namespace
}  // namespace vella::upkeep
