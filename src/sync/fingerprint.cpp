#include "sync/fingerprint.hpp"

#include "core/flags.hpp"
#include "core/text.hpp"
#include "platform/crypto.hpp"
#include "platform/owned_folder.hpp"
#include "sync/pack_dir.hpp"
#include "sync/pack_roles.hpp"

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
// The walk opens each file itself (the descriptor it judged is the one hashed), so a
// waiting file holds a descriptor: a full queue (platform::open_file_budget) makes the
// walk wait for the hashing.

struct Job {
  std::string key;
  platform::ReadFile file;
  std::uint64_t size;
};

struct BySize {
  bool operator()(const Job& a, const Job& b) const { return a.size < b.size; }
};

// Files found by the walk, handed to the hashing threads largest first among those
// waiting, so one big jar found late does not keep a single thread busy at the end.
class JobQueue {
 public:
  explicit JobQueue(std::size_t max_files) : max_files_(max_files) {}
  // Returns the work now waiting, by the same measure as kBacklogPerWorker.
  std::uint64_t push(Job job) {
    std::uint64_t waiting = 0;
    {
      std::unique_lock lk(m_);
      space_.wait(lk, [&] { return q_.size() < max_files_; });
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
  bool full() {
    std::lock_guard lk(m_);
    return q_.size() >= max_files_;
  }
  std::optional<Job> pop() {
    std::optional<Job> j;
    {
      std::unique_lock lk(m_);
      cv_.wait(lk, [&] { return closed_ || !q_.empty(); });
      if (q_.empty()) return std::nullopt;
      std::pop_heap(q_.begin(), q_.end(), BySize{});
      j.emplace(std::move(q_.back()));
      q_.pop_back();
      waiting_ -= cost(*j);
    }
    space_.notify_one();
    return j;
  }

 private:
  static std::uint64_t cost(const Job& j) { return std::min<std::uint64_t>(j.size, 1ull << 40) + kFileOpenCost; }

  const std::size_t max_files_;
  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable space_;
  std::vector<Job> q_;  // a max-heap by size
  std::uint64_t waiting_ = 0;
  bool closed_ = false;
};

std::optional<std::string> hash_file(platform::ReadFile& file, std::span<char> buf) {
  crypto::Sha256 sha;
  // Only the bytes present at open: a file that keeps growing cannot hold the walk.
  std::uint64_t left = file.size();
  while (left > 0) {
    auto n = file.read(buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left)));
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

// Hashes one job into `out`, unless cancelled.
void hash_job(Job& job, const std::atomic<bool>& cancel, std::span<char> buf, WorkerResult& out) {
  if (cancel.load()) {
    out.cancelled = true;
    return;
  }
  if (auto digest = hash_file(job.file, buf)) out.digests.emplace_back(std::move(job.key), std::move(*digest));
}

void hash_jobs(JobQueue& queue, const std::atomic<bool>& cancel, WorkerResult& out) noexcept {
  try {
    // Not zeroed: a small file touches only the pages it fills.
    const auto buf = std::make_unique_for_overwrite<char[]>(kReadSize);
    // Drained even when cancelled, so the walk never waits on a full queue; nothing more
    // is read then.
    while (auto job = queue.pop()) hash_job(*job, cancel, {buf.get(), kReadSize}, out);
  } catch (...) {
    // Out of memory: what this thread hashed so far stays; the rest is left out.
  }
}

// The hashing threads, started one at a time as the walk queues more work than those
// running keep up with (kBacklogPerWorker each), up to `max`.
class HashPool {
 public:
  HashPool(unsigned max, const std::atomic<bool>& cancel)
      : max_(max), cancel_(cancel), queue_(platform::open_file_budget()), results_(max) {
    workers_.reserve(max);
  }
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;
  ~HashPool() { finish(); }

  void push(Job job) {
    if (workers_.empty() && start_failed_) {
      // No thread to hand it to: hashed here, so the queue never fills with none to empty it.
      if (!inline_buf_) inline_buf_ = std::make_unique_for_overwrite<char[]>(kReadSize);
      hash_job(job, cancel_, {inline_buf_.get(), kReadSize}, results_[0]);
      return;
    }
    if (!start_failed_ && workers_.size() < max_ && queue_.full()) start();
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
  std::unique_ptr<char[]> inline_buf_;
  bool start_failed_ = false;
  bool finished_ = false;
};

unsigned worker_count(const HashSettings& settings) {
  unsigned n = settings.workers != 0 ? settings.workers : std::thread::hardware_concurrency();
  return std::clamp(n, 1u, kMaxWorkers);
}

class TreeWalk {
 public:
  TreeWalk(const platform::OwnedFolder& pack, const std::atomic<bool>& cancel, HashPool& pool)
      : pack_(pack), cancel_(cancel), pool_(pool) {}

  bool enter(const platform::FileInfo& dir) { return visited_.insert({dir.device, dir.inode}).second; }

  // The refusal of a folder that others may write without the sticky bit, once the walk
  // has met one: the fingerprint fails then, rather than leave out what lies there.
  const std::optional<std::string>& refusal() const { return refusal_; }

  // One folder, depth first; folder links wait until every real folder is walked, so a
  // folder reached both ways is listed under its own path. Every entry is taken from
  // the folder's descriptor and judged there; a file is hashed from the descriptor its
  // kind was read from.
  bool walk(const platform::HeldFolder& dir, const std::string& prefix, int depth) {
    auto entries = dir.entries();
    if (!entries) return !stops(entries.error());
    for (const auto& e : *entries) {
      if (cancel_.load()) return false;
      if (prefix.empty() && (e.name == kSyncLockName || e.name == kOldSyncLockName)) continue;
      if (e.kind == platform::FileKind::other) continue;
      std::string key = prefix.empty() ? e.name : prefix + "/" + e.name;
      auto opened = dir.open(e.name);
      if (!opened) {
        if (stops(opened.error())) return false;
        continue;  // unreadable, dangling, or planted by another user: left out
      }
      if (opened->folder) {
        if (opened->through_link) {
          deferred_.push_back({std::move(key), depth + 1});
          continue;
        }
        if (depth < kMaxDepth && enter(opened->info) && !walk(*opened->folder, key, depth + 1)) return false;
      } else if (opened->file && core::is_valid_utf8(key)) {
        const std::uint64_t size = opened->info.size;
        pool_.push(Job{std::move(key), std::move(*opened->file), size});
      }
    }
    return true;
  }

  bool walk_deferred() {
    while (!deferred_.empty()) {
      if (cancel_.load()) return false;
      Pending p = std::move(deferred_.front());
      deferred_.pop_front();
      // Walked again from the pack folder, judged on the way as the first time.
      auto folder = pack_.hold(p.key);
      if (!folder) {
        if (stops(folder.error())) return false;
        continue;
      }
      if (p.depth < kMaxDepth && enter(folder->info()) && !walk(*folder, p.key, p.depth)) return false;
    }
    return true;
  }

 private:
  struct Pending {
    std::string key;
    int depth;
  };

  bool stops(const std::string& error) {
    if (!platform::is_untrusted_folder(error)) return false;
    if (!refusal_) refusal_ = error;
    return true;
  }

  const platform::OwnedFolder& pack_;
  const std::atomic<bool>& cancel_;
  HashPool& pool_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> visited_;
  std::deque<Pending> deferred_;
  std::optional<std::string> refusal_;
};

std::expected<bool, std::string> hash_pack(const platform::OwnedFolder& pack, Fingerprint& out,
                                           const std::atomic<bool>& cancel, const HashSettings& settings) {
  auto top = pack.hold("");
  if (!top) {
    if (platform::is_refusal(top.error())) return std::unexpected(top.error());
    return true;  // a system error: nothing listed, as of a folder that cannot be read
  }

  HashPool pool(worker_count(settings), cancel);
  bool completed = false;
  std::optional<std::string> refusal;
  std::exception_ptr failure;
  try {
    TreeWalk walk(pack, cancel, pool);
    walk.enter(top->info());
    completed = walk.walk(*top, "", 0) && walk.walk_deferred();
    refusal = walk.refusal();
  } catch (...) {
    failure = std::current_exception();  // out of memory: the threads are joined first
  }
  pool.finish();
  if (failure) std::rethrow_exception(failure);

  if (refusal) return std::unexpected(*refusal);
  if (!completed) return false;
  for (auto& r : pool.results())
    if (r.cancelled) return false;
  for (auto& r : pool.results())
    for (auto& [k, d] : r.digests) out.insert_or_assign(std::move(k), std::move(d));
  return true;
}

// The pack folder, or nothing when it is missing or cannot be reached; a refusal of the
// rule about other users is an error.
std::expected<std::optional<platform::OwnedFolder>, std::string> open_pack_folder(const fs::path& dir,
                                                                                  const fs::path& install_root) {
  auto pack = platform::OwnedFolder::open(dir, false, platform::FolderLinks::followed, platform::FolderReader::game,
                                          pack_refusal_place(install_root));
  if (pack) return std::optional(std::move(*pack));
  if (platform::is_refusal(pack.error())) return std::unexpected(pack.error());
  return std::nullopt;
}

// The pack folder for `pack_folder` under `install_root`, as open_pack_folder gives it.
std::expected<std::optional<platform::OwnedFolder>, std::string> open_pack_folder(const fs::path& install_root,
                                                                                  std::string_view pack_folder) {
  auto dir = resolve_pack_dir(install_root, pack_folder);
  if (!dir) return std::unexpected(dir.error());
  return open_pack_folder(*dir, install_root);
}

}  // namespace

std::expected<bool, std::string> hash_tree_files(const fs::path& base, Fingerprint& out,
                                                 const std::atomic<bool>& cancel, const HashSettings& settings) {
  auto pack = open_pack_folder(base, pack_install_root(base));
  if (!pack) return std::unexpected(pack.error());
  if (!*pack) return true;
  return hash_pack(**pack, out, cancel, settings);
}

std::expected<Fingerprint, std::string> fingerprint_pack_dir(const fs::path& install_root, std::string_view pack_folder,
                                                             const HashSettings& settings) {
  auto pack = open_pack_folder(install_root, pack_folder);
  if (!pack) return std::unexpected(pack.error());
  Fingerprint map;
  if (!*pack) return map;
  try {
    auto completed = hash_pack(**pack, map, core::cancel_requested, settings);
    if (!completed) return std::unexpected(completed.error());
    if (!*completed) return std::unexpected(std::string(kCancelledText));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return map;
}

std::expected<bool, std::string> has_client_jar(const fs::path& install_root, std::string_view pack_folder) {
  auto pack = open_pack_folder(install_root, pack_folder);
  if (!pack) return std::unexpected(pack.error());
  if (!*pack) return false;
  auto jar = (*pack)->target_info("client.jar");
  if (jar) return true;
  if (platform::is_refusal(jar.error())) return std::unexpected(jar.error());
  return false;
}

}  // namespace vella::sync
