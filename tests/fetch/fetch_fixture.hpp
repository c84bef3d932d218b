#pragma once
// build_fetch through the command layer against fake download sources on 127.0.0.1.

#include "platform/owned_folder.hpp"
#include "core/app_core.hpp"
#include "core/flags.hpp"
#include "net/mirror_state.hpp"
#include "net/rest_client.hpp"
#include "platform/crypto.hpp"
#include "platform/owned_folder.hpp"
#include "support/command_env.hpp"
#include "support/command_harness.hpp"
#include "support/fake_api.hpp"
#include "support/fake_routes.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vella::test {

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// One file of a pack as the manifest names it.
struct PackFile {
  std::string path;
  std::string body;
  std::string sha256() const { return crypto::sha256_hex(body); }
  nlohmann::json item() const { return {{"path", path}, {"sha256", sha256()}}; }
};

inline Reply body_reply(std::string body) {
  Reply r;
  r.body = std::move(body);
  r.content_type = "application/octet-stream";
  return r;
}

inline void serve(FakeApi& api, const PackFile& f) { api.set("GET", "/download/" + f.path, body_reply(f.body)); }

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::cancel_requested = false;
    core::CoreOptions options;
    options.machine_id = [] { return std::string(64, '1'); };
    // The client's own limits: a test of the low-speed guard shortens it with use_guard(),
    // as a short guard also cuts a healthy transfer that a loaded machine holds up.
    handle = core::make_core_handle(core::build_app_core(primary.base_url(), options));
    harness = std::make_unique<CommandHarness>(handle);
  }
  void TearDown() override { core::cancel_requested = false; }

  // Sources of the next run: these mirrors in order (the first as the automatic
  // choice), then the primary.
  void use_mirrors(const std::vector<std::string>& urls, bool listed_by_network = true) {
    auto core = handle->lock();
    auto& t = core->mirror_table;
    for (const auto& u : urls) t.mirrors.push_back({u, "m", "", "", listed_by_network});
    t.auto_choice = net::AutoChoice{urls.front(), core->now()};
  }
  // A client whose low-speed guard ends a silent transfer after `guard`.
  void use_guard(std::chrono::milliseconds guard) {
    handle->lock()->rest.client = http::Client::create({.low_speed_time = guard});
  }
  std::optional<std::string> auto_choice() {
    auto core = handle->lock();
    if (!core->mirror_table.auto_choice) return std::nullopt;
    return core->mirror_table.auto_choice->url;
  }

  ipc::CommandResult fetch(const nlohmann::json& files, std::string token = "tok", std::string pack_id = "pack") {
    const nlohmann::json args{{"packId", pack_id}, {"files", files}, {"installRoot", root.path().string()},
                              {"packFolder", "vanilla"}, {"token", token}};
    auto out = harness->call("build_fetch", args, std::chrono::seconds{60});
    if (!out.reply) return std::unexpected(std::string("no answer"));
    return *out.reply;
  }

  std::filesystem::path pack_dir() const { return root.path() / "vanilla"; }
  std::filesystem::path dest(const PackFile& f) const { return pack_dir() / f.path; }

  // Temporary files (and any ".part") anywhere under the pack folder.
  std::vector<std::string> part_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(pack_dir(), ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->path().extension() == ".part" || platform::is_temp_name(it->path().filename().string()))
        out.push_back(it->path().string());
    return out;
  }

  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : harness->app.events())
      if (e.name == "build:fetch") out.push_back(e.payload);
    return out;
  }

  FakeApi primary;
  CommandEnv env{primary.base_url()};
  TempDir root;
  core::CoreHandle handle;
  std::unique_ptr<CommandHarness> harness;
};

}  // namespace vella::test
