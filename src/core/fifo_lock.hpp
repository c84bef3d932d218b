#pragma once
// A fair lock: waiters are served in the order they asked (a ticket lock).
// `Locked<T>` owns a value that is reachable only through a held guard.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace vella::core {

class FifoLock {
 public:
  void lock() {
    std::unique_lock lk(m_);
    const std::uint64_t ticket = next_ticket_++;
    cv_.wait(lk, [&] { return now_serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard lk(m_);
      ++now_serving_;
    }
    // Every waiter checks whether its ticket is up; only one proceeds.
    cv_.notify_all();
  }
  // Number of holders plus waiters, for tests and diagnostics.
  std::uint64_t queued() const {
    std::lock_guard lk(m_);
    return next_ticket_ - now_serving_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
};

template <typename T>
class Locked;

// Holds the lock for its lifetime; the only way to reach the value.
template <typename T>
class Guard {
 public:
  Guard(Guard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
  Guard& operator=(Guard&&) = delete;
  Guard(const Guard&) = delete;
  ~Guard() { release(); }

  T& operator*() const { return owner_->value_; }
  T* operator->() const { return &owner_->value_; }
  T& get() const { return owner_->value_; }
  bool held() const { return owner_ != nullptr; }
  // Gives the lock up early; the guard is empty afterwards.
  void release() {
    if (owner_) std::exchange(owner_, nullptr)->lock_.unlock();
  }

 private:
  friend class Locked<T>;
  explicit Guard(Locked<T>* owner) : owner_(owner) { owner_->lock_.lock(); }
  Locked<T>* owner_;
};

template <typename T>
class Locked {
 public:
  template <typename... Args>
  explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Waits (without limit) for its turn.
  Guard<T> lock() { return Guard<T>(this); }
  std::uint64_t queued() const { return lock_.queued(); }

 private:
  friend class Guard<T>;
  FifoLock lock_;
  T value_;
};

}  // namespace vella::core
