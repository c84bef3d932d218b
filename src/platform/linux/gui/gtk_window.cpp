/*
 * Lets window commands be called from any thread by running them on the event-loop thread, and
 * turns the page's drag request into a window move that starts only after the primary button,
 * still held, has travelled past a threshold. The signal handlers wired in attach record the press
 * position, the held and armed flags and the maximized state. The destroy handler nulls window_,
 * so commands that arrive later do nothing.
 */
#include "platform/linux/gui/gtk_window.hpp"

#include "platform/linux/gui/main_queue.hpp"

#include <cmath>

namespace vella::platform::gtk {
namespace {

// Pixels the pointer travels with the button held before the window starts to move.
constexpr double kDragThreshold = 4.0;

}  // namespace

// Runs fn at once on the event-loop thread and queues it from any other. The null check happens
// when the command runs, so one queued before the window's destroy signal does nothing; the
// captured this must outlive anything posted.
template <typename Fn>
void GtkMainWindow::on_window(Fn fn) {
  auto run = [this, fn] {
    if (window_ != nullptr) fn(window_);
  };
  if (on_main_thread())
    run();
  else
    post_to_main(run);
}

// The event mask is added to events_from so its button and motion signals reach the handlers.
// Every handler gets this as user data, so the object must outlive both widgets.
void GtkMainWindow::attach(GtkWindow* window, GtkWidget* events_from) {
  window_ = window;
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  gtk_widget_add_events(events_from, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                         GDK_POINTER_MOTION_MASK | GDK_BUTTON1_MOTION_MASK);
  g_signal_connect(events_from, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(events_from, "button-release-event", G_CALLBACK(on_release), this);
  g_signal_connect(events_from, "motion-notify-event", G_CALLBACK(on_motion), this);
}

void GtkMainWindow::close() { on_window([](GtkWindow* w) { gtk_window_close(w); }); }
void GtkMainWindow::minimize() { on_window([](GtkWindow* w) { gtk_window_iconify(w); }); }
void GtkMainWindow::unminimize() { on_window([](GtkWindow* w) { gtk_window_deiconify(w); }); }
void GtkMainWindow::maximize() { on_window([](GtkWindow* w) { gtk_window_maximize(w); }); }
void GtkMainWindow::unmaximize() { on_window([](GtkWindow* w) { gtk_window_unmaximize(w); }); }
void GtkMainWindow::show() { on_window([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); }); }
void GtkMainWindow::hide() { on_window([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }); }
void GtkMainWindow::set_focus() { on_window([](GtkWindow* w) { gtk_window_present(w); }); }

void GtkMainWindow::start_dragging() {
  // Runs on the event-loop thread, where the press and release handlers write button_held_.
  on_window([this](GtkWindow*) {
    // The page asks after its own mouse-down; a click already over is no drag.
    if (button_held_) drag_armed_ = true;
  });
}

gboolean GtkMainWindow::on_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  // Atomic because is_maximized may be read from any thread.
  static_cast<GtkMainWindow*>(self)->maximized_.store(
      (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  return FALSE;
}

gboolean GtkMainWindow::on_press(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  // Only a plain primary press records state; the extra double-click event (GDK_2BUTTON_PRESS)
  // leaves it alone. A new press also disarms any drag left over.
  if (e->type == GDK_BUTTON_PRESS && e->button == GDK_BUTTON_PRIMARY) {
    w->button_held_ = true;
    w->drag_armed_ = false;
    w->press_button_ = e->button;
    w->press_x_ = e->x_root;
    w->press_y_ = e->y_root;
  }
  return FALSE;  // the page sees every press
}

gboolean GtkMainWindow::on_release(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  if (e->button == GDK_BUTTON_PRIMARY) {
    w->button_held_ = false;
    w->drag_armed_ = false;
  }
  return FALSE;
}

gboolean GtkMainWindow::on_motion(GtkWidget*, GdkEventMotion* e, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  if (!w->drag_armed_ || w->window_ == nullptr) return FALSE;
  // Button 1 is no longer down, so the drag is dropped without waiting for a release.
  if ((e->state & GDK_BUTTON1_MASK) == 0) {
    w->drag_armed_ = w->button_held_ = false;
    return FALSE;
  }
  // Example: a press at (100,100) and motion to (103,102) gives a distance of about 3.6, so no
  // move yet; at (103,103) it is about 4.24 and the move starts.
  if (std::hypot(e->x_root - w->press_x_, e->y_root - w->press_y_) < kDragThreshold) return FALSE;
  // The flags are cleared first so that no later motion starts a second move.
  w->drag_armed_ = w->button_held_ = false;
  gtk_window_begin_move_drag(w->window_, static_cast<gint>(w->press_button_),
                             static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time);
  // TRUE keeps the page from seeing the motion that started the move.
  return TRUE;
}

void GtkMainWindow::on_destroy(GtkWidget*, gpointer self) {
  // Later commands and motion events see null and skip the window.
  static_cast<GtkMainWindow*>(self)->window_ = nullptr;
}

}  // namespace vella::platform::gtk
