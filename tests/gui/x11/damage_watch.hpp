#pragma once
// What the X server was asked to redraw on a display: every damaged rectangle of the
// screen, as it happens, read on a thread of its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vella::test::gui {

struct DamageRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class DamageWatch {
 public:
  explicit DamageWatch(const std::string& display);
  ~DamageWatch();
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;

  bool ok() const { return ok_; }
  // The rectangles damaged since the last take(), oldest first.
  std::vector<DamageRect> take();
  // Waits until at least one rectangle is there to take, or the time is up.
  bool wait_any(std::chrono::milliseconds timeout);

 private:
  void run();

  struct X;
  std::unique_ptr<X> x_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::condition_variable changed_;
  std::vector<DamageRect> rects_;
  std::thread thread_;
};

}  // namespace vella::test::gui
