/*
 * Queues callbacks in a mutex-guarded deque that one GLib idle source at a time drains on the main
 * loop. The scheduled flag tracks whether that source exists, so later posts only append.
 */
#include "platform/linux/gui/main_queue.hpp"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace vella::platform::gtk {
namespace {

// A burst (many progress events) must not keep input and drawing waiting.
constexpr int kBatch = 64;

struct Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  bool scheduled = false;
};

Queue& queue() {
  static auto* q = new Queue;  // outlives every thread that may still post at exit
  return *q;
}

// A default-constructed id matches no thread, so on_main_thread stays false until
// mark_main_thread.
std::atomic<std::thread::id> main_thread_id{};

// Runs at most 64 callbacks per dispatch, outside the lock so they may post again, then yields to
// other sources.
gboolean drain(gpointer) {
  Queue& q = queue();
  for (int n = 0; n < kBatch; ++n) {
    std::function<void()> fn;
    {
      std::lock_guard lock(q.mutex);
      if (q.items.empty()) {
        // This is cleared under the same lock as the empty check, so a racing post either gets
        // drained or adds a fresh source.
        q.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(q.items.front());
      q.items.pop_front();
    }
    fn();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> fn) {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  q.items.push_back(std::move(fn));
  if (!q.scheduled) {
    q.scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
  }
}

}  // namespace vella::platform::gtk
