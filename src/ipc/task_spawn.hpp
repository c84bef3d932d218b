#pragma once
// How task commands get their threads.

#include <functional>

namespace vella::ipc {

// Runs `work` on a thread of its own; throws std::system_error when no thread can be
// started. Never a fixed pool: a waiter on the core lock must not keep the lock
// holder's own work from running.
using TaskSpawner = std::function<void(std::function<void()> work)>;

// A detached std::thread per task.
void spawn_thread(std::function<void()> work);

}  // namespace vella::ipc
