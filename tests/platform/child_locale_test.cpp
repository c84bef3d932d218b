// The locale a started program gets: decided as its C library decides it, and made UTF-8
// for it alone where the launcher's is not.

#include "platform/child_locale.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vella::platform {
namespace {

using Env = std::vector<std::string>;

TEST(ChildLocale, ReadAsTheCLibraryReadsIt) {
  struct Row {
    const char* what;
    Env env;
    bool utf8;
  };
  const Row rows[] = {
      {"no locale at all", {"PATH=/bin"}, false},
      {"C", {"LANG=C"}, false},
      {"POSIX", {"LANG=POSIX"}, false},
      {"C.UTF-8", {"LANG=C.UTF-8"}, true},
      {"the codeset written as the system lists it", {"LANG=C.utf8"}, true},
      {"LC_ALL over LANG", {"LANG=C.UTF-8", "LC_ALL=C"}, false},
      {"LC_ALL over LC_CTYPE", {"LC_CTYPE=C", "LC_ALL=C.UTF-8"}, true},
      {"LC_CTYPE over LANG", {"LANG=C.UTF-8", "LC_CTYPE=C"}, false},
      {"an empty LC_ALL counts as unset", {"LC_ALL=", "LC_CTYPE=C.UTF-8", "LANG=C"}, true},
      {"only the first of two", {"LANG=C", "LANG=C.UTF-8"}, false},
      {"other categories do not decide", {"LANG=C", "LC_MESSAGES=C.UTF-8", "LC_COLLATE=C.UTF-8"}, false},
      // The system has no such locale: the program stays in "C".
      {"a UTF-8 locale the system lacks", {"LANG=xx_YY.UTF-8"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(utf8_locale(row.env), row.utf8);
  }
}

TEST(ChildLocale, OnlyLcAllChangesAndOnlyWhereNeeded) {
  struct Row {
    const char* what;
    Env env;
    Env child;
  };
  const Row rows[] = {
      {"none: added", {"PATH=/bin", "LANG=C", "LC_MESSAGES=ru_RU"},
       {"PATH=/bin", "LANG=C", "LC_MESSAGES=ru_RU", "LC_ALL=C.UTF-8"}},
      {"LC_ALL=C: replaced, every copy", {"LC_ALL=C", "HOME=/h", "LC_ALL=POSIX"}, {"HOME=/h", "LC_ALL=C.UTF-8"}},
      {"UTF-8 already: as it is", {"LANG=C.UTF-8", "LC_TIME=C", "LC_NUMERIC=POSIX", "X=1"},
       {"LANG=C.UTF-8", "LC_TIME=C", "LC_NUMERIC=POSIX", "X=1"}},
      {"UTF-8 through LC_CTYPE: as it is", {"LC_CTYPE=C.utf8", "LANG=C"}, {"LC_CTYPE=C.utf8", "LANG=C"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Env child = with_utf8_locale(row.env);
    EXPECT_EQ(child, row.child);
    EXPECT_TRUE(utf8_locale(child));
  }
}

}  // namespace
}  // namespace vella::platform
