#pragma once
// Waiting on one step of a launch while the page may cancel it. The step runs on a
// thread of its own and keeps its progress from one 150 ms look at the cancel flag to
// the next; only a seen cancel ends the wait early. A cancelled step is asked to stop
// through its stop token and left to end on its own; whatever it holds (the core's
// guard, for steps on the core) it keeps until then, and its result is dropped.

#include "core/flags.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace vella::game {

inline constexpr std::string_view kLaunchCancelled = "Запуск отменён";
inline constexpr std::chrono::milliseconds kCancelCycle{150};

template <typename T>
using StepResult = std::expected<T, std::string>;

template <typename T>
using Step = std::function<StepResult<T>(std::stop_token)>;

inline bool is_cancelled(const std::string& error) { return error == kLaunchCancelled; }

// The step's own result, or kLaunchCancelled once cancel_requested is seen (before
// the step is even started when it is already set).
template <typename T>
StepResult<T> race_with_cancel(Step<T> step) {
  if (core::cancel_requested.load()) return std::unexpected(std::string(kLaunchCancelled));

  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::optional<StepResult<T>> result;
    bool done = false;
    std::stop_source stop;
  };
  auto state = std::make_shared<State>();
  try {
    std::thread([state, step = std::move(step)]() mutable {
      std::optional<StepResult<T>> r;
      try {
        r.emplace(step(state->stop.get_token()));
      } catch (const std::exception& e) {
        r.emplace(std::unexpected(std::string(e.what())));
      } catch (...) {
        r.emplace(std::unexpected(std::string("unknown error")));
      }
      {
        std::lock_guard lk(state->m);
        state->result.emplace(std::move(*r));
        state->done = true;
      }
      state->cv.notify_all();
      // An abandoned result (a core guard, say) is dropped here, while the step and
      // what it holds on to are still alive.
      state.reset();
    }).detach();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }

  std::unique_lock lk(state->m);
  for (;;) {
    // A fresh timer each cycle; the step is never interrupted by it.
    if (state->cv.wait_for(lk, kCancelCycle, [&] { return state->done; })) return std::move(*state->result);
    if (core::cancel_requested.load()) {
      state->stop.request_stop();
      return std::unexpected(std::string(kLaunchCancelled));
    }
  }
}

}  // namespace vella::game
