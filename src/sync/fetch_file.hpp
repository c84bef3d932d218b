#pragma once
// One build file's download: the attempts round the sources, their waits and texts.

#include "platform/owned_folder.hpp"
#include "sync/build_fetch.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace vella::sync {

// What one download task is given besides the run.
struct FetchJob {
  const PlannedFile* file = nullptr;
  std::filesystem::path destination;
  std::vector<std::string> source_urls;  // one per source of the run
};

// What the tasks of one run share.
struct FetchShared {
  std::atomic<bool> fallback_used{false};
  std::atomic<std::size_t> done{0};
  std::size_t total = 0;
  // The pack folder every body is written into.
  const platform::OwnedFolder* folder = nullptr;
};

inline constexpr std::string_view kCancelledText = "Запуск отменён";

// Fetches one file. Success once the checked body is in place (the caller counts it);
// otherwise the failure text. Returns early, with any text, once `stop` is requested.
std::expected<void, std::string> download_build_file(const FetchRun& run, const FetchJob& job,
                                                     FetchShared& shared, std::stop_token stop);

}  // namespace vella::sync
