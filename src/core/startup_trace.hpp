#pragma once
// Start-up marks for bench/window_startup.py. With VELLA_STARTUP_TRACE set, each mark is
// one line "[startup] <name> <CLOCK_MONOTONIC microseconds>" on standard error, so the
// bench can place it against its own clock; otherwise a mark costs one load.

#include <string_view>

namespace vella::core {

void startup_mark(std::string_view name);

// The road of one page call, for bench/idle_cost.py. With VELLA_CALL_TRACE set, each mark
// is one line "[call] <what> <name> <CLOCK_REALTIME microseconds>" on standard error: the
// page's marks are wall-clock times, so the bench lines both sides up on that clock.
void call_mark(std::string_view what, std::string_view name);

}  // namespace vella::core
