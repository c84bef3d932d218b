#pragma once
// A seeded demo data set for the fake API: a few modes, news, online counts and a
// test account, so the launcher has something real to show without the network.

#include "fake_api.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vella::test {

struct DemoAccount {
  std::string username = "vqcheck";
  std::string password = "check-12345";
  std::string token = "demo-token-7f3a9c";
  std::string uuid = "4f1c2d7e-9a8b-4c3d-8e2f-1a2b3c4d5e6f";
};

// The packs catalogue reply of the demo data set.
nlohmann::json demo_packs_reply();

// Each part of the demo network registers its own routes.
void seed_demo_catalog(FakeApi& api, const DemoAccount& account);
void seed_demo_account(FakeApi& api, const DemoAccount& account);
void seed_demo_network(FakeApi& api, const DemoAccount& account);
void seed_demo_update(FakeApi& api, const DemoAccount& account);
void seed_demo_presence(FakeApi& api, const DemoAccount& account);
void seed_demo_skins(FakeApi& api, const DemoAccount& account);

// The demo's download mirrors: the first answers at once, the second after `delay`.
struct DemoMirror {
  std::string name;
  std::string country;
  std::string zone;
  std::chrono::milliseconds delay;
};
const std::vector<DemoMirror>& demo_mirrors();
// Lists `mirrors` (in the order of demo_mirrors()) in the mirror list on `api` and lets
// each answer the release check of a live mirror.
void seed_demo_mirrors(FakeApi& api, const std::vector<FakeApi*>& mirrors);

// The demo server's listeners: the API on `port` and its two mirrors (in the order of
// demo_mirrors()) on the two ports after it, each on a free port instead when its own is
// taken. Fixed ports keep what a player chose (a mirror) valid from one run to the next.
inline constexpr int kDemoPort = 28760;
struct DemoServers {
  explicit DemoServers(int port = kDemoPort) : api(port), fast_mirror(port + 1), slow_mirror(port + 2) {}
  std::vector<FakeApi*> mirrors() { return {&fast_mirror, &slow_mirror}; }
  FakeApi api;
  FakeApi fast_mirror;
  FakeApi slow_mirror;
};

// A 64 × 64 skin PNG in the demo's own drawing, its shirt in this colour (0xRRGGBB).
std::string demo_skin_png(std::uint32_t shirt);

// Registers every demo route on `api`.
void seed_demo_data(FakeApi& api, const DemoAccount& account = {});

}  // namespace vella::test
