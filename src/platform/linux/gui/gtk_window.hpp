#pragma once
// The launcher's GTK window as command bodies see it. Every operation may be called from
// any thread; it runs on the event-loop thread, through the FIFO when called elsewhere.

#include "platform/window.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <string>

namespace vella::platform::gtk {

class GtkMainWindow final : public Window {
 public:
  explicit GtkMainWindow(std::string label) : label_(std::move(label)) {}

  // Event-loop thread only. `events_from` is the widget whose pointer events feed the
  // lazy drag (the web view, which covers the whole window).
  void attach(GtkWindow* window, GtkWidget* events_from);

  std::string label() const override { return label_; }
  void close() override;
  void minimize() override;
  void unminimize() override;
  void maximize() override;
  void unmaximize() override;
  bool is_maximized() const override { return maximized_.load(); }
  void show() override;
  void hide() override;
  void set_focus() override;
  // Arms a move: it starts once the pointer has travelled a few pixels with the
  // button still held, so a double click on the title bar stays a double click.
  void start_dragging() override;

 private:
  static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer self);
  static gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean on_release(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  template <typename Fn>
  void on_window(Fn fn);

  std::string label_;
  GtkWindow* window_ = nullptr;  // event-loop thread only; null once destroyed
  std::atomic<bool> maximized_{false};

  // Drag state, event-loop thread only.
  bool button_held_ = false;
  bool drag_armed_ = false;
  guint press_button_ = 0;
  double press_x_ = 0, press_y_ = 0;
};

}  // namespace vella::platform::gtk
