#include "platform/child_locale.hpp"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vella::platform {
namespace {

// The value of the first `name` in `environment`, as getenv finds it; none when unset.
const char* value_of(const std::vector<std::string>& environment, std::string_view name) {
  for (const auto& e : environment)
    if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=') return e.c_str() + name.size() + 1;
  return nullptr;
}

}  // namespace

bool utf8_locale(const std::vector<std::string>& environment) {
  const char* name = "C";
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = value_of(environment, var);
    if (v != nullptr && *v != '\0') {
      name = v;
      break;
    }
  }
  // Loaded apart from the launcher's own locale, as the child's C library would load it.
  locale_t loc = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return false;
  const char* codeset = ::nl_langinfo_l(CODESET, loc);
  const bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  ::freelocale(loc);
  return utf8;
}

std::vector<std::string> with_utf8_locale(std::vector<std::string> environment) {
  if (utf8_locale(environment)) return environment;
  std::erase_if(environment, [](const std::string& e) { return e.starts_with("LC_ALL="); });
  environment.emplace_back("LC_ALL=C.UTF-8");
  return environment;
}

}  // namespace vella::platform
