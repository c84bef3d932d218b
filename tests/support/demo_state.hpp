#pragma once
// What the demo network remembers while it runs: its accounts, the modes with their
// revisions, the news and the revision of the live state. The catalogue routes read
// it and the administrators' routes change it, so an administrator's rename shows in
// the catalogue and moves the live state's ETag.

#include "demo_data.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vella::test {

struct DemoUser {
  std::string username;
  std::string password;
  std::string token;
  std::string uuid;
  bool admin = false;
  long coins = 0;
  bool banned = false;
  std::string ban_reason;
};

struct DemoPack {
  nlohmann::json info;  // the catalogue record
  bool active = true;
  int files = 0;
  int revision = 1;
};

struct DemoNews {
  int id = 0;
  std::string title;
  std::string content;
  std::string pack_id;  // empty: every mode
  std::string author;
  std::chrono::system_clock::time_point created;
};

struct DemoState {
  std::mutex m;
  std::vector<DemoUser> users;
  std::vector<DemoPack> packs;
  std::vector<DemoNews> news;
  int next_news_id = 1;
  int revision = 1;

  // Under `m`. The user whose "Bearer …" header this is, or null.
  DemoUser* user_by_bearer(std::string_view header);
  DemoUser* user_by_name(std::string_view name);
  DemoPack* pack_by_id(std::string_view id);
  // Under `m`. The news, newest first.
  std::vector<const DemoNews*> news_newest_first() const;
  // Anything the player can see changed: the live state gets a new ETag.
  void touch() { ++revision; }
  std::string etag() const { return "\"demo-" + std::to_string(revision) + "\""; }
};

// The state behind one fake API, made on first use and kept while its routes live.
std::shared_ptr<DemoState> demo_state(FakeApi& api, const DemoAccount& account = {});

// "2026-12-13T16:00:00Z"
std::string iso_utc(std::chrono::system_clock::time_point t);

}  // namespace vella::test
