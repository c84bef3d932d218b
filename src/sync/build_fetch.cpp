#include "sync/build_fetch.hpp"

#include "net/url_text.hpp"
#include "sync/fetch_file.hpp"
#include "sync/fetch_urls.hpp"
#include "sync/manifest_path.hpp"
#include "sync/pack_roles.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <unordered_map>

namespace vella::sync {
namespace {

std::string string_member(const nlohmann::json& item, const char* key) {
  if (!item.is_object()) return {};
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The item's `size`, when it is a whole number above 0.
std::uint64_t size_of(const nlohmann::json& item) {
  if (!item.is_object()) return 0;
  auto it = item.find("size");
  return it != item.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// The outcome of one file, written by its worker and read by the join.
struct Slot {
  bool finished = false;
  std::optional<std::string> error;
};

class Workers {
 public:
  Workers(const FetchRun& run, std::vector<FetchJob> jobs, std::size_t total, const platform::OwnedFolder& folder)
      : run_(run), jobs_(std::move(jobs)), slots_(jobs_.size()) {
    shared_.total = total;
    shared_.folder = &folder;
  }
  ~Workers() { stop_and_join(); }

  // Starts up to the run's limit of workers; the error when not one could start.
  std::expected<void, std::string> start() {
    const std::size_t n = std::min(run_.settings.max_parallel, jobs_.size());
    for (std::size_t i = 0; i < n; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::exception& e) {
        if (threads_.empty()) return std::unexpected(fmt::format("Task execution error: {}", e.what()));
        break;  // fewer workers still fetch everything
      }
    }
    return {};
  }

  // Waits for the files in list order; the first failure in that order, or the cancel.
  std::expected<void, std::string> join_in_order() {
    std::unique_lock lk(m_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      for (;;) {
        if (run_.cancel != nullptr && run_.cancel->load()) return std::unexpected(std::string(kCancelledText));
        if (cv_.wait_for(lk, run_.settings.join_tick, [&] { return slots_[i].finished; })) break;
      }
      if (slots_[i].error) return std::unexpected(*slots_[i].error);
    }
    return {};
  }

  void stop_and_join() {
    stop_.request_stop();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

  bool fallback_used() const { return shared_.fallback_used.load(); }

 private:
  void work() {
    for (;;) {
      if (stop_.stop_requested()) return;
      const std::size_t i = next_.fetch_add(1);
      if (i >= jobs_.size()) return;
      Slot result;
      try {
        auto r = download_build_file(run_, jobs_[i], shared_, stop_.get_token());
        if (r) {
          announce(*jobs_[i].file);
        } else {
          result.error = std::move(r.error());
        }
      } catch (const std::exception& e) {
        result.error = fmt::format("Task execution error: {}", e.what());
      } catch (...) {
        result.error = "Task execution error: unknown failure";
      }
      result.finished = true;
      {
        std::lock_guard lk(m_);
        slots_[i] = std::move(result);
      }
      cv_.notify_all();
    }
  }

  // One "build:fetch" per listing of the file. Counted and sent under one lock, so the
  // page sees the count only go up.
  void announce(const PlannedFile& file) {
    std::lock_guard lk(announce_m_);
    for (std::size_t e = 0; e < file.entries; ++e) {
      const std::size_t done = shared_.done.fetch_add(1) + 1;
      if (run_.events == nullptr) continue;
      try {
        run_.events->emit("build:fetch", nlohmann::json{{"done", done}, {"total", shared_.total}});
      } catch (...) {
        // the page may be gone; the file is in place all the same
      }
    }
  }

  const FetchRun& run_;
  std::vector<FetchJob> jobs_;
  FetchShared shared_;
  std::mutex m_;
  std::mutex announce_m_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;
  std::atomic<std::size_t> next_{0};
  std::stop_source stop_;
  std::vector<std::thread> threads_;
};

}  // namespace

std::expected<FetchPlan, std::string> plan_build_fetch(const nlohmann::json& files) {
  FetchPlan plan;
  if (!files.is_array()) return plan;
  plan.total = files.size();
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& item : files) {
    const std::string path = string_member(item, "path");
    if (path.empty()) continue;
    auto clean = sanitize_manifest_path(path);
    if (!clean) return std::unexpected(fmt::format("Недопустимый путь файла в манифесте: {}", path));
    // A download path that climbs out of "/download/" once resolved would take the
    // token to whatever else the host serves. Judged as it is sent: "#" escaped, so
    // what follows it is path too.
    const std::string url = string_member(item, "url");
    if (url.starts_with("/download/") && net::has_dot_segment(encode_download_path(url)))
      return std::unexpected(fmt::format("Недопустимый путь файла в манифесте: {}", url));
    if (auto it = index.find(*clean); it != index.end()) {
      ++plan.files[it->second].entries;
      continue;
    }
    index.emplace(*clean, plan.files.size());
    plan.files.push_back({std::move(*clean), string_member(item, "sha256"), url, 1, size_of(item)});
  }
  return plan;
}

std::uint64_t body_ceiling(const PlannedFile& file, const FetchSettings& settings) {
  if (file.size == 0) return settings.unsized_ceiling;
  constexpr std::uint64_t kSlack = 64 * 1024;
  const std::uint64_t margin = file.size / 16 + kSlack;
  return file.size > ~std::uint64_t{0} - margin ? ~std::uint64_t{0} : file.size + margin;
}

FetchOutcome fetch_build_files(const FetchRun& run, const FetchPlan& plan) {
  FetchOutcome out;
  if (run.sources.empty() || !run.client) {
    out.result = std::unexpected(std::string("no download source"));
    return out;
  }
  std::vector<std::string> bases;
  for (const auto& s : run.sources) bases.push_back(s.base);

  std::vector<FetchJob> jobs;
  jobs.reserve(plan.files.size());
  for (const auto& f : plan.files)
    jobs.push_back({&f, run.pack_dir / f.path, build_file_urls(bases, f.url, f.path, run.pack_id)});

  // Every write stays inside the pack folder or a folder the player linked there, and
  // one sync at a time works in it, whichever launcher process runs it.
  auto folder = platform::OwnedFolder::open(
      run.pack_dir, true, platform::FolderLinks::followed, platform::FolderReader::game,
      pack_refusal_place(run.install_root.empty() ? pack_install_root(run.pack_dir) : run.install_root));
  if (!folder) {
    out.result = std::unexpected(fmt::format("Write error for {}: {}", run.pack_dir.string(), folder.error()));
    return out;
  }
  auto lock = lock_pack_folder(*folder, [&] { return run.cancel != nullptr && run.cancel->load(); }, kCancelledText);
  if (!lock) {
    out.result = std::unexpected(lock.error());
    return out;
  }
  std::set<std::filesystem::path> folders;
  for (const auto& f : plan.files) folders.insert(std::filesystem::path(f.path).parent_path());
  for (const auto& dir : folders) folder->remove_stale_temps(dir);

  Workers workers(run, std::move(jobs), plan.total, *folder);
  if (auto started = workers.start(); !started) {
    out.result = std::unexpected(started.error());
    return out;
  }
  out.result = workers.join_in_order();
  workers.stop_and_join();
  out.fallback_used = workers.fallback_used();
  return out;
}

}  // namespace vella::sync
