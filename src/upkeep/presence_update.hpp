#pragma once
// What the player's Discord status shows for the page's current place, and the
// process-wide state behind it: the presence configuration cache and the start time
// of the current game.

#include "core/clock.hpp"
#include "core/fifo_lock.hpp"
#include "upkeep/presence_config.hpp"
#include "upkeep/presence_message.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace vella::upkeep {

class PresenceRightCache;

// The page's arguments of presence_update.
struct PresencePlace {
  std::string scope;
  std::optional<std::string> username;
  std::optional<std::string> pack_id;
  std::optional<std::string> pack_title;
};

class PresenceService {
 public:
  struct Options {
    // Age of the cached configuration.
    core::NowFn now = core::system_now();
    // Unix seconds, for the game's start time.
    std::function<std::int64_t()> unix_now = {};
    // Whole-request limit of the configuration request.
    std::chrono::milliseconds request_limit{4000};
    // Where messages go; default: the process-wide worker.
    std::function<void(PresenceMessage)> send = {};
  };

  PresenceService();
  explicit PresenceService(Options options);

  // The configuration in use: the cached one while younger than 300 whole seconds,
  // else GET api_base + "/api/client/app/presence"; a failed request falls back to
  // the cached one (any age) or the built-in one, which is then kept for 300 s too.
  // Calls queue behind each other, the lock held across the request.
  DiscordCfg config(const std::string& api_base);

  // Step 1 of the command ("off"): clear and forget the game's start.
  void clear_and_end_game();
  // The rest of the command once the core's values are copied.
  void update(const PresencePlace& place, const std::string& api_base, const std::string& hwid, bool discord_rpc,
              PresenceRightCache& rights);

  std::optional<std::int64_t> game_start() const;

 private:
  // The start-time lock guards one optional integer; nothing done under it can throw
  // or fail, so a holder never leaves it half-written and there is no "poisoned"
  // state to report.
  std::int64_t begin_game() noexcept;
  void end_game() noexcept;

  Options options_;
  core::FifoLock cfg_lock_;
  std::optional<std::pair<DiscordCfg, core::MonoTime>> cfg_;
  mutable std::mutex start_m_;
  std::optional<std::int64_t> game_start_;
};

// The request for one place under one configuration (steps 6 to 10 of the command).
PresenceRequest build_presence_request(const DiscordCfg& cfg, const PresencePlace& place,
                                       std::optional<std::int64_t> start);

// The process-wide service.
PresenceService& presence_service();

}  // namespace vella::upkeep
