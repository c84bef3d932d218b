/*
 * Records every rectangle the X server reports as damaged on a display, from a background thread,
 * so a test can check which part of the screen was redrawn. The constructor opens its own
 * connection and registers a raw-rectangle damage object on the root window. It starts the reader
 * only if both steps succeed; otherwise ok() stays false and no thread runs. run() appends each
 * area to rects_ under m_ and wakes wait_any(). take() hands the list over and empties it.
 */
#include "damage_watch.hpp"

#include <poll.h>

#include <utility>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace vella::test::gui {

struct DamageWatch::X {
  Display* display = nullptr;
  int event_base = 0;
  Damage damage = 0;
};

DamageWatch::DamageWatch(const std::string& display) : x_(std::make_unique<X>()) {
  x_->display = XOpenDisplay(display.c_str());
  if (x_->display == nullptr) return;
  int error_base = 0;
  if (!XDamageQueryExtension(x_->display, &x_->event_base, &error_base)) return;
  // Drawing into any window shows up as damage of the root window's tree.
  x_->damage = XDamageCreate(x_->display, DefaultRootWindow(x_->display), XDamageReportRawRectangles);
  XFlush(x_->display);
  ok_ = true;
  thread_ = std::thread([this] { run(); });
}

DamageWatch::~DamageWatch() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (x_->display != nullptr) {
    if (x_->damage != 0) XDamageDestroy(x_->display, x_->damage);
    XCloseDisplay(x_->display);
  }
}

void DamageWatch::run() {
  pollfd p{ConnectionNumber(x_->display), POLLIN, 0};
  while (!stop_) {
    // Drains every queued event before sleeping again; the 50 ms poll timeout bounds how long the
    // destructor waits for the loop to notice stop_.
    while (XPending(x_->display) > 0) {
      XEvent e;
      XNextEvent(x_->display, &e);
      // Damage events arrive at the extension's event base plus XDamageNotify; every other event
      // type is skipped.
      if (e.type != x_->event_base + XDamageNotify) continue;
      const auto& n = reinterpret_cast<const XDamageNotifyEvent&>(e);
      {
        std::lock_guard lk(m_);
        rects_.push_back({n.area.x, n.area.y, n.area.width, n.area.height});
      }
      changed_.notify_all();
    }
    ::poll(&p, 1, 50);
  }
}

std::vector<DamageRect> DamageWatch::take() {
  std::lock_guard lk(m_);
  // Leaves rects_ empty, so the next take() or wait_any() sees only newer damage.
  return std::exchange(rects_, {});
}

bool DamageWatch::wait_any(std::chrono::milliseconds timeout) {
  std::unique_lock lk(m_);
  // The predicate returns true at once if rectangles are already waiting, and it also covers
  // spurious wakeups.
  return changed_.wait_for(lk, timeout, [this] { return !rects_.empty(); });
}

}  // namespace vella::test::gui
