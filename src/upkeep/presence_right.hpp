#pragma once
// Whether this machine may switch its Discord status off (the account right
// "rpc_toggle"), asked of the account service and kept for 300 s.

#include "core/clock.hpp"
#include "core/fifo_lock.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace vella::upkeep {

// One cache for the process, not keyed by base, machine or account: only a successful
// answer writes it and nothing empties it. Checks run one after the other, the lock
// held across the request; callers that hold the AppCore lock take it after that one.
class PresenceRightCache {
 public:
  explicit PresenceRightCache(core::NowFn now = core::system_now(),
                              std::chrono::milliseconds request_limit = std::chrono::seconds{4});

  // Unforced, an answer younger than 300 whole seconds is given without a request.
  // Otherwise GET api_base + "/api/client/account/rights?hwid=…" on a client of its
  // own; a 2xx JSON object with "rpc_toggle": true is true, any other 2xx JSON false.
  // A failure answers the held value (whatever its age), or false. Never fails.
  bool check(const std::string& api_base, const std::string& hwid, bool force);

 private:
  core::FifoLock lock_;
  core::NowFn now_;
  std::chrono::milliseconds request_limit_;
  std::optional<core::MonoTime> answered_at_;
  bool has_right_ = false;
};

// The process-wide cache.
PresenceRightCache& presence_right_cache();

// The check on the process-wide cache.
bool check_presence_right(const std::string& api_base, const std::string& hwid, bool force);

}  // namespace vella::upkeep
