// The system link handler is started with the link as one argument of its own: a fake
// "xdg-open" first on PATH records what it was given.

#include "gui_harness.hpp"
#include "platform/link_rules.hpp"
#include "platform/linux/gui/gtk_desktop.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vella::test::gui {
namespace {

std::string read_when_there(const fs::path& p, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(p, std::ios::binary);
    std::string s{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (s.ends_with("<end>\n")) return s;
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

TEST(Desktop, LinkHandlerGetsTheLinkAsOneArgumentWithoutAShell) {
  TempDir dir;
  const fs::path record = dir.path() / "argv.txt";
  const fs::path fake = dir.path() / "xdg-open";
  {
    std::ofstream out(fake);
    out << "#!/bin/sh\n{ echo \"argc=$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo '<end>'; } > '"
        << record.string() << "'\n";
  }
  fs::permissions(fake, fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);

  // Everything a shell would act on, in a link the rules let through. Through any shell
  // the command substitution would create `pwned` before the handler even started.
  const fs::path pwned = dir.path() / "pwned";
  const std::string link = "https://e.com/$(touch${IFS}" + pwned.string() + ")?x=1&y=`id`|z;{a,b}\\c#f";
  auto checked = platform::validate_link("  " + link + " ");
  ASSERT_TRUE(checked);
  platform::gtk::GtkDesktop desktop;
  EXPECT_TRUE(desktop.launch_link_handler(*checked));
  EXPECT_EQ(read_when_there(record, 10s), "argc=1\n" + link + "\n<end>\n");
  EXPECT_FALSE(fs::exists(pwned));

  // No handler on PATH: reported, not thrown.
  ::setenv("PATH", dir.path().string().c_str(), 1);
  fs::remove(fake);
  EXPECT_FALSE(desktop.launch_link_handler(link));
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace vella::test::gui
