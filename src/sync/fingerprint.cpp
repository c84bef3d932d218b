#include "sync/fingerprint.hpp"

#include "core/flags.hpp"
#include "core/text.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "sync/pack_dir.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace vella::sync {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kReadSize = 1u << 20;
constexpr int kMaxDepth = 256;
constexpr unsigned kMaxWorkers = 16;
// Work waiting in the queue, in bytes, before one more hashing thread is started: each
// file counts its size plus a fixed share for opening it. A thread costs its start, and
// in the window's process its page faults contend with the page's drawing; a pack of
// small files is hashed about as fast as it is listed by one or two of them, while big
// jars back the queue up and bring in the rest.
constexpr std::uint64_t kFileOpenCost = 64 * 1024;
constexpr std::uint64_t kBacklogPerWorker = 8 * 1024 * 1024;

struct Job {
  std::string key;
  fs::path path;
  std::uint64_t size;
};

struct BySize {
  bool operator()(const Job& a, const Job& b) const { return a.size < b.size; }
};

// Files found by the walk, handed to the hashing threads largest first among those
// waiting, so one big jar found late does not keep a single thread busy at the end.
class JobQueue {
 public:
  // Returns the work now waiting, by the same measure as kBacklogPerWorker.
  std::uint64_t push(Job job) {
    std::uint64_t waiting = 0;
    {
      std::lock_guard lk(m_);
      waiting_ += cost(job);
      waiting = waiting_;
      q_.push_back(std::move(job));
      std::push_heap(q_.begin(), q_.end(), BySize{});
    }
    cv_.notify_one();
    return waiting;
  }
  void close() {
    {
      std::lock_guard lk(m_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  std::optional<Job> pop() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return closed_ || !q_.empty(); });
    if (q_.empty()) return std::nullopt;
    std::pop_heap(q_.begin(), q_.end(), BySize{});
    Job j = std::move(q_.back());
    q_.pop_back();
    waiting_ -= cost(j);
    return j;
  }

 private:
  static std::uint64_t cost(const Job& j) { return std::min<std::uint64_t>(j.size, 1ull << 40) + kFileOpenCost; }

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Job> q_;  // a max-heap by size
  std::uint64_t waiting_ = 0;
  bool closed_ = false;
};

std::optional<std::string> hash_file(const fs::path& path, std::span<char> buf) {
  auto file = platform::ReadFile::open(path);
  if (!file) return std::nullopt;
  crypto::Sha256 sha;
  // Only the bytes present at open: a file that keeps growing cannot hold the walk.
  std::uint64_t left = file->size();
  while (left > 0) {
    auto n = file->read(buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left)));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    sha.update(std::string_view(buf.data(), *n));
    left -= *n;
  }
  return sha.finish_hex();
}

struct WorkerResult {
  std::vector<std::pair<std::string, std::string>> digests;
  bool cancelled = false;
};

void hash_jobs(JobQueue& queue, const std::atomic<bool>& cancel, WorkerResult& out) noexcept {
  try {
    // Not zeroed: a small file touches only the pages it fills.
    const auto buf = std::make_unique_for_overwrite<char[]>(kReadSize);
    while (auto job = queue.pop()) {
      if (cancel.load()) {
        out.cancelled = true;
        // Drain so the walk never waits on a full queue; nothing more is read.
        continue;
      }
      if (auto digest = hash_file(job->path, {buf.get(), kReadSize})) out.digests.emplace_back(std::move(job->key), std::move(*digest));
    }
  } catch (...) {
    // Out of memory: what this thread hashed so far stays; the rest is left out.
  }
}

// The hashing threads, started one at a time as the walk queues more work than those
// running keep up with (kBacklogPerWorker each), up to `max`.
class HashPool {
 public:
  HashPool(unsigned max, const std::atomic<bool>& cancel) : max_(max), cancel_(cancel), results_(max) {
    workers_.reserve(max);
  }
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;
  ~HashPool() { finish(); }

  void push(Job job) {
    const std::uint64_t waiting = queue_.push(std::move(job));
    if (!start_failed_ && workers_.size() < max_ && waiting > workers_.size() * kBacklogPerWorker) start();
  }

  // No more work: hashes what is queued when no thread could start, and joins them all.
  void finish() noexcept {
    if (std::exchange(finished_, true)) return;
    queue_.close();
    if (workers_.empty()) hash_jobs(queue_, cancel_, results_[0]);
    for (auto& t : workers_)
      if (t.joinable()) t.join();
  }

  std::vector<WorkerResult>& results() { return results_; }

 private:
  void start() {
    try {
      workers_.emplace_back(hash_jobs, std::ref(queue_), std::cref(cancel_), std::ref(results_[workers_.size()]));
    } catch (const std::exception&) {
      start_failed_ = true;  // fewer threads than wanted: the ones started do the work
    }
  }

  const unsigned max_;
  const std::atomic<bool>& cancel_;
  JobQueue queue_;
  std::vector<WorkerResult> results_;
  std::vector<std::thread> workers_;
  bool start_failed_ = false;
  bool finished_ = false;
};

unsigned worker_count(const HashSettings& settings) {
  unsigned n = settings.workers != 0 ? settings.workers : std::thread::hardware_concurrency();
  return std::clamp(n, 1u, kMaxWorkers);
}

class TreeWalk {
 public:
  TreeWalk(const std::atomic<bool>& cancel, HashPool& pool) : cancel_(cancel), pool_(pool) {}

  bool enter(const platform::FileInfo& dir) { return visited_.insert({dir.device, dir.inode}).second; }

  // One folder, depth first; folder links wait until every real folder is walked, so a
  // folder reached both ways is listed under its own path.
  bool walk(const fs::path& dir, const platform::FileInfo& here, const std::string& prefix, int depth) {
    auto entries = platform::list_dir(dir);
    if (!entries) return true;
    for (const auto& e : *entries) {
      if (cancel_.load()) return false;
      if (prefix.empty() && e.name == kSyncLockName) continue;
      fs::path path = dir / e.name;
      std::string key = prefix.empty() ? e.name : prefix + "/" + e.name;
      std::optional<platform::FileInfo> info;
      if (e.kind == platform::FileKind::symlink) {
        auto target = platform::followed_link_info(path);
        if (!target) continue;
        if (target->kind == platform::FileKind::directory) {
          deferred_.push_back({std::move(path), std::move(key), depth + 1});
          continue;
        }
        info = *target;
      } else if (e.kind == platform::FileKind::directory || e.kind == platform::FileKind::regular) {
        auto own = platform::file_info(path);
        if (!own) continue;
        info = *own;
      } else {
        continue;
      }
      if (info->kind == platform::FileKind::directory) {
        // Another user's folder in a shared one holds whatever links its owner likes.
        if (e.kind == platform::FileKind::directory && platform::planted_entry(here, *info)) continue;
        if (depth < kMaxDepth && enter(*info) && !walk(path, *info, key, depth + 1)) return false;
      } else if (info->kind == platform::FileKind::regular && core::is_valid_utf8(key)) {
        pool_.push(Job{std::move(key), std::move(path), info->size});
      }
    }
    return true;
  }

  bool walk_deferred() {
    while (!deferred_.empty()) {
      if (cancel_.load()) return false;
      Pending p = std::move(deferred_.front());
      deferred_.pop_front();
      auto info = platform::followed_link_info(p.path);
      if (!info || info->kind != platform::FileKind::directory) continue;
      if (p.depth < kMaxDepth && enter(*info) && !walk(p.path, *info, p.key, p.depth)) return false;
    }
    return true;
  }

 private:
  struct Pending {
    fs::path path;
    std::string key;
    int depth;
  };
  const std::atomic<bool>& cancel_;
  HashPool& pool_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> visited_;
  std::deque<Pending> deferred_;
};

}  // namespace

bool hash_tree_files(const fs::path& base, Fingerprint& out, const std::atomic<bool>& cancel,
                     const HashSettings& settings) {
  auto base_info = platform::link_target_info(base);
  if (!base_info || base_info->kind != platform::FileKind::directory) return true;

  HashPool pool(worker_count(settings), cancel);
  bool completed = false;
  std::exception_ptr failure;
  try {
    TreeWalk walk(cancel, pool);
    walk.enter(*base_info);
    completed = walk.walk(base, *base_info, "", 0) && walk.walk_deferred();
  } catch (...) {
    failure = std::current_exception();  // out of memory: the threads are joined first
  }
  pool.finish();
  if (failure) std::rethrow_exception(failure);

  if (!completed) return false;
  for (auto& r : pool.results())
    if (r.cancelled) return false;
  for (auto& r : pool.results())
    for (auto& [k, d] : r.digests) out.insert_or_assign(std::move(k), std::move(d));
  return true;
}

std::expected<Fingerprint, std::string> fingerprint_pack_dir(const fs::path& install_root, std::string_view pack_folder,
                                                             const HashSettings& settings) {
  const fs::path dir = resolve_pack_dir(install_root, pack_folder);
  Fingerprint map;
  if (!platform::metadata_readable(dir)) return map;
  try {
    if (!hash_tree_files(dir, map, core::cancel_requested, settings)) return std::unexpected(std::string(kCancelledText));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return map;
}

bool has_client_jar(const fs::path& install_root, std::string_view pack_folder) {
  return platform::metadata_readable(resolve_pack_dir(install_root, pack_folder) / "client.jar");
}

}  // namespace vella::sync
