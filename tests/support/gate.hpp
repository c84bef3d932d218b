#pragma once
// A gate the fake servers hold replies on until the test opens it, so a test decides
// when a reply goes out instead of guessing with a delay:
//
//   auto gate = std::make_shared<Gate>();
//   api.set("GET", "/x", {.gate = gate});       // the whole reply waits
//   ... gate->wait_arrived(1) ...                // the request is in, its reply held
//   gate->open();                                // it goes, and every later one at once
//
// With a batch of N, replies wait until N are held together, then those N go: a client
// that never has more than N requests out stalls at N, and one that has more shows it.
// A held reply waits at most `limit`: a product that never lets the gate open fails its
// test instead of hanging it, and `overran()` says so.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace vella::test {

class Gate {
 public:
  explicit Gate(std::size_t batch = 0, std::chrono::milliseconds limit = std::chrono::seconds(60))
      : batch_(batch), limit_(limit) {}

  // Lets every held reply go, and every later one pass at once.
  void open() {
    {
      std::lock_guard lk(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool is_open() const {
    std::lock_guard lk(m_);
    return open_;
  }
  // Replies that reached the gate so far, and those held there now.
  std::size_t arrived() const {
    std::lock_guard lk(m_);
    return arrived_;
  }
  std::size_t held() const {
    std::lock_guard lk(m_);
    return held_;
  }
  // A held reply went out only because its wait ran out.
  bool overran() const {
    std::lock_guard lk(m_);
    return overran_;
  }
  // Waits until at least `n` replies have reached the gate; false when the limit passed.
  bool wait_arrived(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] { return arrived_ >= n; });
  }

  // The server's side: waits until the gate opens, a batch is full, or `give_up` answers
  // true (checked whenever wake() is called). False when it gave up.
  bool pass(const std::function<bool()>& give_up = {}) {
    std::unique_lock lk(m_);
    ++arrived_;
    cv_.notify_all();
    if (open_) return true;
    const std::size_t generation = generation_;
    if (batch_ > 0 && held_ + 1 >= batch_) {
      held_ = 0;
      ++generation_;
      cv_.notify_all();
      return true;
    }
    ++held_;
    const bool released = cv_.wait_for(lk, limit_, [&] {
      return open_ || generation_ != generation || (give_up && give_up());
    });
    if (generation_ != generation) return true;  // left with its batch: already counted out
    --held_;
    if (!released) overran_ = true;
    return open_ || !released;
  }
  // Wakes held replies so they look at their `give_up` again.
  void wake() {
    { std::lock_guard lk(m_); }
    cv_.notify_all();
  }

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  const std::size_t batch_;
  const std::chrono::milliseconds limit_;
  bool open_ = false;
  bool overran_ = false;
  std::size_t arrived_ = 0;
  std::size_t held_ = 0;
  std::size_t generation_ = 0;
};

}  // namespace vella::test
