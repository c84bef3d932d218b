/*
 * Defines the three process-wide flags, each a lock-free one-byte atomic that starts false.
 */
#include "core/flags.hpp"

namespace vella::core {

std::atomic<bool> console_logging{false};
std::atomic<bool> cancel_requested{false};
std::atomic<bool> launch_in_progress{false};

static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free);

}  // namespace vella::core
