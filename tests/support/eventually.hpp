#pragma once
// Polls a condition until it holds or a generous limit passes (loaded machines are slow;
// a test that needs the condition fails on false).

#include <chrono>
#include <thread>

namespace vella::test {

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace vella::test
