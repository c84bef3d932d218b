#pragma once
// The locale a started program reads text in, file names included. Java takes the
// encoding of every path it opens from it: outside a UTF-8 locale it cannot open a path
// that is not ASCII, its own runtime's files included.

#include <string>
#include <vector>

namespace vella::platform {

// Whether a program started with `environment` ("NAME=value" each) would be in a UTF-8
// locale. Read as the C library reads it when the program starts: LC_ALL, then
// LC_CTYPE, then LANG, the first that is set and not empty ("C" when none is); a locale
// the system does not have leaves the program in "C". The launcher's own locale is not
// touched.
bool utf8_locale(const std::vector<std::string>& environment);

// `environment` for a program that takes paths the player chose: as it is where it already
// gives a UTF-8 locale, else with LC_ALL=C.UTF-8 (which the C library always has) in
// place of any LC_ALL, and nothing else changed.
std::vector<std::string> with_utf8_locale(std::vector<std::string> environment);

}  // namespace vella::platform
