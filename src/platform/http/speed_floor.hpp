#pragma once
// The slowness floor of one transfer: the bytes of the whole last window must reach
// the floor, whatever their rhythm, so bursts that average under it fail as a steady
// trickle does, and an honest slow source passes.

#include <chrono>
#include <cstdint>
#include <deque>

namespace vella::http {

class SpeedFloor {
 public:
  using Clock = std::chrono::steady_clock;

  // A floor of 0 bytes a second, or an empty window, never fails.
  SpeedFloor(std::uint64_t bytes_per_second, std::chrono::milliseconds window);

  // Judges from `now` on, forgetting what came before.
  void start(Clock::time_point now);
  // Judges nothing until started again.
  void stop();
  bool running() const { return running_; }

  void add(std::uint64_t bytes, Clock::time_point now);
  // True once a whole window has passed since the start and the bytes of the last
  // window (its slots that have ended, not the one `now` falls in) fall under the floor.
  bool too_slow(Clock::time_point now);

 private:
  static constexpr std::int64_t kSlots = 30;
  struct Slot {
    std::int64_t index;
    std::uint64_t bytes;
  };
  std::int64_t slot_of(Clock::time_point t) const;
  void forget_before(std::int64_t index);

  std::uint64_t need_ = 0;  // bytes a whole window must hold
  std::chrono::milliseconds window_;
  Clock::duration slot_width_;
  bool running_ = false;
  Clock::time_point start_{};
  std::deque<Slot> slots_;  // the last window's slots and the current one
  std::uint64_t held_ = 0;  // sum of `slots_`
};

}  // namespace vella::http
