#pragma once
// What Play needs from the demo network: a real pack per playable mode (files, build
// manifest, downloads), two download mirrors (one slow), a Java runtime behind a fake
// release service, and the game's version metadata, asset index and objects.
//
// The JDK-made parts (client.jar, the packed runtime) come from scripts/demo-network.sh;
// the rest is generated here, deterministically, into the same folder on first use.

#include "fake_api.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vella::test {

// The ids of the modes with a pack: every demo mode ("arena"'s game crashes with a report).
const std::vector<std::string>& demo_play_modes();
inline constexpr const char* kDemoGameVersion = "1.20.1";
inline constexpr const char* kDemoAssetIndex = "demo-8";

struct DemoPlayOptions {
  // The first this many downloads of the Java runtime trickle in over `slow_java_time`
  // (negative: every one), so its progress and Cancel can be seen.
  int slow_java_downloads = 0;
  std::chrono::seconds slow_java_time{10};
  // When set, those downloads send the first quarter instead and hold the rest on this
  // gate: only the gate (or the client giving up) ends them.
  std::shared_ptr<Gate> slow_java_gate{};
  // Every asset object waits this long before its reply, so the asset pass can be seen.
  std::chrono::milliseconds object_delay{0};
  // Print a line on standard output when a source (the server or a mirror) starts
  // serving a Play's files.
  bool log_sources = false;
  // "classic" grown by grow_pack to this many files (0: as generated), for timing Play
  // on a big pack.
  std::size_t classic_files = 0;
};

struct GrownFile {
  std::string path;  // relative, "/"-separated
  std::string sha256;
  std::uint64_t bytes = 0;
};

// Adds small configs and mods (200 B to 64 KiB) to the pack folder `dir`, numbered on from
// `first` (the files it already holds), until it holds `files`: the same files every time
// for the same `first`. A file already there with its size is kept.
std::expected<std::vector<GrownFile>, std::string> grow_pack(const std::filesystem::path& dir, std::size_t first,
                                                             std::size_t files);

// Generates the pack files and assets under `data_dir` (once) and registers the
// manifest, download, Java, metadata and object routes on `api`. The mirror list on
// `api` names `mirrors` (see demo_mirrors(): the first answers at once, the second
// slowly), which serve the same downloads.
std::expected<void, std::string> seed_demo_play(FakeApi& api, const std::filesystem::path& data_dir,
                                                const std::vector<FakeApi*>& mirrors,
                                                const DemoPlayOptions& options = {});

}  // namespace vella::test
