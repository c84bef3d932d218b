#pragma once
// The monotonic clock behind every "at most once every N s" rule; tests inject their own.

#include <chrono>
#include <functional>

namespace vella::core {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;
using NowFn = std::function<MonoTime()>;

inline NowFn system_now() { return [] { return MonoClock::now(); }; }

}  // namespace vella::core
