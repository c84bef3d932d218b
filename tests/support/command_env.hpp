#pragma once
// Hermetic surroundings for command-layer tests: a fresh data folder, the API pointed
// at a loopback address, no fallbacks, no proxy, no extra mirrors.

#include "support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace vella::test {

// Sets the variables for one test and puts the old values back afterwards. Set it up
// before any thread of the test starts.
class ScopedEnv {
 public:
  void set(const char* name, const std::string& value) {
    remember(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    remember(name);
    ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  void remember(const char* name) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// APPDATA in a fresh folder, VELLA_API_URL on loopback, VELLA_API_FALLBACKS empty.
class CommandEnv {
 public:
  explicit CommandEnv(const std::string& api_url = "http://127.0.0.1:9") {
    env_.set("APPDATA", dir_.path().string());
    env_.set("VELLA_API_URL", api_url);
    env_.set("VELLA_API_FALLBACKS", "");
    env_.set("NO_PROXY", "127.0.0.1,localhost");
    env_.set("no_proxy", "127.0.0.1,localhost");
    env_.unset("VELLA_MIRRORS");
    env_.unset("http_proxy");
    env_.unset("https_proxy");
    env_.unset("HTTP_PROXY");
    env_.unset("HTTPS_PROXY");
    env_.unset("ALL_PROXY");
    env_.unset("all_proxy");
  }
  const std::filesystem::path& appdata() const { return dir_.path(); }
  std::filesystem::path data_dir() const { return dir_.path() / ".vellaquint"; }
  ScopedEnv& env() { return env_; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace vella::test
