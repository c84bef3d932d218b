#include "platform/http/speed_floor.hpp"

#include <algorithm>

namespace vella::http {

SpeedFloor::SpeedFloor(std::uint64_t bytes_per_second, std::chrono::milliseconds window)
    : window_(std::max(window, std::chrono::milliseconds{0})),
      slot_width_(std::max<Clock::duration>(std::chrono::duration_cast<Clock::duration>(window_) / kSlots,
                                            Clock::duration{1})) {
  const auto ms = static_cast<std::uint64_t>(window_.count());
  // Saturates rather than wraps for absurd settings.
  need_ = bytes_per_second > ~std::uint64_t{0} / std::max<std::uint64_t>(ms, 1) ? ~std::uint64_t{0}
                                                                                : bytes_per_second * ms / 1000;
}

void SpeedFloor::start(Clock::time_point now) {
  running_ = need_ > 0;
  start_ = now;
  slots_.clear();
  held_ = 0;
}

void SpeedFloor::stop() {
  running_ = false;
  slots_.clear();
  held_ = 0;
}

std::int64_t SpeedFloor::slot_of(Clock::time_point t) const {
  return t <= start_ ? 0 : static_cast<std::int64_t>((t - start_) / slot_width_);
}

void SpeedFloor::forget_before(std::int64_t index) {
  while (!slots_.empty() && slots_.front().index < index) {
    held_ -= slots_.front().bytes;
    slots_.pop_front();
  }
}

void SpeedFloor::add(std::uint64_t bytes, Clock::time_point now) {
  if (!running_ || bytes == 0) return;
  const std::int64_t index = slot_of(now);
  if (!slots_.empty() && slots_.back().index >= index)
    slots_.back().bytes += bytes;
  else
    slots_.push_back({index, bytes});
  held_ += bytes;
  forget_before(index - kSlots);
}

bool SpeedFloor::too_slow(Clock::time_point now) {
  if (!running_ || now - start_ < window_) return false;
  // The slot `now` falls in has only begun: a source at the floor would be short by
  // what the rest of it brings. The window is the whole slots before it.
  const std::int64_t current = slot_of(now);
  forget_before(current - kSlots);
  std::uint64_t whole = held_;
  for (auto it = slots_.rbegin(); it != slots_.rend() && it->index >= current; ++it) whole -= it->bytes;
  return whole < need_;
}

}  // namespace vella::http
