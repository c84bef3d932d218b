#pragma once
// Routes of the fake API that the command-layer tests script often: the rights
// answer, the release record mirrors are checked with, and the mirror list.

#include "support/fake_api.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace vella::test {

inline Reply reply(int status, std::string body, std::chrono::milliseconds delay = std::chrono::milliseconds{0}) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.delay = delay;
  return r;
}

inline Reply hanging_reply() {
  Reply r;
  r.hang = true;
  return r;
}

inline constexpr const char* kReleasePath = "/api/client/app/release";
inline constexpr const char* kMirrorsPath = "/api/client/net/mirrors";
inline constexpr const char* kRightsPath = "/api/client/account/rights";

// The fake answers as a live mirror: 200 with a release record holding "platform".
inline void serve_as_mirror(FakeApi& api) {
  api.set_json("GET", kReleasePath, 200, nlohmann::json{{"platform", "windows-x64"}, {"version", "1.0.0"}});
}

// The fake answers the mirror list with these hosts (objects as the server sends them).
inline void serve_mirror_list(FakeApi& api, const std::vector<nlohmann::json>& hosts,
                              const nlohmann::json& primary = nullptr) {
  nlohmann::json body{{"hosts", hosts}};
  if (!primary.is_null()) body["primary"] = primary;
  api.set_json("GET", kMirrorsPath, 200, body);
}

inline nlohmann::json host(const std::string& url, const std::string& name = "", const std::string& country = "",
                           const std::string& zone = "") {
  nlohmann::json h{{"url", url}};
  if (!name.empty()) h["name"] = name;
  if (!country.empty()) h["country"] = country;
  if (!zone.empty()) h["zone"] = zone;
  return h;
}

}  // namespace vella::test
