#pragma once
// The verified parallel download of a pack's files: at most six at once, each going
// round the download sources with bounded attempts, each body streamed to disk
// through its SHA-256 and put in place only when it matched.

#include "platform/http/http_client.hpp"
#include "platform/window.hpp"
#include "sync/pack_dir.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vella::sync {

// One file to fetch, after its path has been accepted. A path listed more than once
// is one file whose `entries` count every listing.
struct PlannedFile {
  std::string path;    // normal form, "/"-separated
  std::string sha256;  // as given; empty: no check
  std::string url;     // the item's download path, possibly empty
  std::size_t entries = 1;
  // The item's `size` when it is a whole number above 0; bounds the body.
  std::uint64_t size = 0;
};

struct FetchPlan {
  std::vector<PlannedFile> files;
  // Every element of the page's list, those passed over included.
  std::size_t total = 0;
};

// Reads the page's list. Elements without a non-empty string `path` are passed over;
// a path that sanitize_manifest_path refuses fails the whole plan with
// "Недопустимый путь файла в манифесте: {path as received}".
std::expected<FetchPlan, std::string> plan_build_fetch(const nlohmann::json& files);

struct FetchSource {
  std::string base;  // no trailing "/"
  // The account's token goes only to the network's own hosts.
  bool send_token = false;
};

struct FetchSettings {
  std::size_t max_parallel = 6;
  // How often the join looks at the cancel flag.
  std::chrono::milliseconds join_tick{150};
  // Wait after a failed attempt k: min(k, 5) steps.
  std::chrono::milliseconds retry_step{200};
  // Wait after a digest mismatch.
  std::chrono::milliseconds mismatch_wait{300};
  // The most a body may take when its item gives no size: a pack file is at most a few
  // hundred megabytes.
  std::uint64_t unsized_ceiling = std::uint64_t{1} << 30;
};

// The most a file's body may take: its size with a margin, so that a slightly wrong
// size still lets a body with the right digest through; else the run's fixed ceiling.
std::uint64_t body_ceiling(const PlannedFile& file, const FetchSettings& settings);

struct FetchRun {
  std::vector<FetchSource> sources;  // never empty
  std::string pack_id;
  std::string token;
  std::filesystem::path pack_dir;
  // The install root the pack folder lies under; empty: found from pack_dir.
  std::filesystem::path install_root;
  http::ClientPtr client;
  platform::EventSink* events = nullptr;  // "build:fetch" after each file; may be null
  const std::atomic<bool>* cancel = nullptr;  // null: never cancelled
  FetchSettings settings{};
};

struct FetchOutcome {
  std::expected<void, std::string> result;
  // Some attempt went to a source other than the first.
  bool fallback_used = false;
};

// Downloads every planned file. Waits for the files in list order and answers the
// first failure in that order, or "Запуск отменён" once the cancel flag is seen; every
// transfer is stopped and joined before it returns. A file fails with
// "Не удалось скачать {path}: {source} — {its last error}; ..." once its attempts are
// over; at once, with
// "Не удалось скачать {path}: Write error for {destination}: {system error}" for a write
// the system fails, or "Write error for {destination}: {refusal}" for one the folder
// rule refuses. The pack folder's own failures name it.
FetchOutcome fetch_build_files(const FetchRun& run, const FetchPlan& plan);

}  // namespace vella::sync
